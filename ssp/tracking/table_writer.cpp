/*
 * Moves queued rows into one ClickHouse table from a coroutine, Run, while other threads add more.
 * Admit counts new rows against the bound, Wake cuts Run's wait short, and Run takes blocks and
 * hands them to SendWithRetry, which repeats a block until it is stored or the stop deadline
 * passes. Rows held in memory are counted as waiting, then in flight, then written or dropped. The
 * pointers to Run's timer and connection are set at its start and cleared at its end or by Detach.
 */
#include "ssp/tracking/table_writer.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ssp/clickConnect/clickhouse_connection.h"
#include "ssp/logger/logger.h"
#include "ssp/metrics/metrics.h"
#include "ssp/metrics/readiness.h"

namespace tracking {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// Errors come back in the result instead of being thrown, so a cancelled wait simply goes on to
// the next statement.
constexpr auto kToken = asio::as_tuple(asio::use_awaitable);
constexpr std::chrono::minutes kDropLogPeriod{1};

std::atomic<std::uint64_t> next_writer_id{1};

bool DeadlinePassed(const StopRequest& stop) {
    // `deadline` holds steady_clock ticks and counts only once `requested` is set, so it must be
    // stored before `requested`.
    return stop.requested.load() && Clock::now().time_since_epoch().count() >= stop.deadline.load();
}

// The metrics' name for a raw table; nothing for any other table.
std::optional<metrics::Table> MetricsTable(std::string_view table) {
    if (table == Schema<Track_request>::kTable) {
        return metrics::Table::kRequests;
    }
    if (table == Schema<Track_Response>::kTable) {
        return metrics::Table::kResponses;
    }
    if (table == Schema<Win_notice>::kTable) {
        return metrics::Table::kWins;
    }
    if (table == Schema<VastCount>::kTable) {
        return metrics::Table::kVast;
    }
    return std::nullopt;
}

}  // namespace

// metrics_table_ is worked out from the member table_, since the parameter has been moved from by
// then; table_ must stay declared ahead of it.
TableWriter::TableWriter(std::string table, std::string error_prefix)
    : id_(next_writer_id.fetch_add(1)),
      table_(std::move(table)),
      error_prefix_(std::move(error_prefix)),
      metrics_table_(MetricsTable(table_)) {}

WriterStats TableWriter::Stats() const {
    const std::uint64_t spooled = spool_enqueued_.load();
    const std::uint64_t spool_dropped = spool_dropped_.load();
    const std::uint64_t refused = refused_.load();
    std::lock_guard lock(mutex_);
    // std::min keeps the unsigned subtraction from wrapping when more rows are settled than the
    // count read above: 10 enqueued and 12 settled give 0 queued.
    return WriterStats{enqueued_.load() + spooled, written_, dropped_ + refused + spool_dropped,
                       waiting_.load() + in_flight_.load() + (spooled - std::min(spooled, spool_settled_)),
                       resent_};
}

void TableWriter::Configure(const WriterOptions& options) {
    batch_rows_.store(options.batch_rows);
    max_queued_rows_.store(options.max_queued_rows);
}

TableWriter::Admitted TableWriter::Admit(std::size_t rows) {
    // Adds first and takes back on refusal, so two threads cannot both slip under the bound.
    // waiting_ is read before in_flight_, and Run raises in_flight_ before it lowers waiting_, so
    // rows on the move may be counted twice but not missed.
    const std::size_t before = waiting_.fetch_add(rows);
    if (before + in_flight_.load() + rows > max_queued_rows_.load(std::memory_order_relaxed)) {
        waiting_.fetch_sub(rows);
        refused_.fetch_add(rows);
        return Admitted::kNo;
    }
    // Only the rows that reach the batch size wake the flusher.
    const std::size_t batch_rows = batch_rows_.load(std::memory_order_relaxed);
    // With a batch size of 100, 98 waiting rows and 5 more give kBatchFull; the next 5 start from
    // 103 and give kYes.
    return before < batch_rows && before + rows >= batch_rows ? Admitted::kBatchFull : Admitted::kYes;
}

void TableWriter::Wake() {
    // Posting under the lock: once Run has cleared the executor, nothing reaches it.
    std::lock_guard lock(mutex_);
    if (executor_) {
        // The timer belongs to the flusher's thread: cancel it there.
        asio::post(*executor_, [this] {
            // This runs later, not inside Wake's own lock, and Run may have ended by then; hence
            // the lock and the null test here.
            std::lock_guard lock(mutex_);
            if (timer_ != nullptr) {
                timer_->cancel();
            }
        });
    }
}

void TableWriter::Detach() {
    std::lock_guard lock(mutex_);
    executor_.reset();
    timer_ = nullptr;
    connection_ = nullptr;
    // Rows of a block cut off while being sent count as dropped. The exchange also zeroes them, so
    // Stats does not report them as queued too.
    dropped_ += in_flight_.exchange(0);
}

void TableWriter::CloseConnection() {
    // The pointer is null while Run is not active, and the connection it points to is empty
    // between a failed insert and the next connect.
    if (connection_ != nullptr && *connection_) {
        (*connection_)->Close();
    }
}

void TableWriter::ReportDrops(bool now) {
    std::uint64_t dropped = 0;
    std::uint64_t newly = 0;
    const auto at = Clock::now();
    {
        std::lock_guard lock(mutex_);
        dropped = dropped_ + refused_.load() + spool_dropped_.load();
        newly = dropped - dropped_reported_;
        // One line a minute while rows are being dropped.
        if (newly == 0 ||
            (!now && drops_logged_ != Clock::time_point{} && at - drops_logged_ < kDropLogPeriod)) {
            return;
        }
        // Moves only when a line is printed, so drops held back add up: after 5 are logged, 3 and
        // then 4 more within the minute make the next line say 7 now, 12 in all.
        dropped_reported_ = dropped;
        drops_logged_ = at;
    }
    if (Spool* spool = spool_.load(); spool != nullptr && spool_dropped_.load() > 0) {
        const std::string why = spool_full_.load() ? "the spool is full" : spool->LastError();
        SSP_LOG("statistics rows dropped for table", table_ + ":", newly, "now,", dropped, "in all;", why);
    } else {
        SSP_LOG("statistics rows dropped for table", table_ + ":", newly, "now,", dropped, "in all");
    }
}

asio::awaitable<void> TableWriter::Run(clickConnect::ConnectOptions connect, WriterOptions options,
                                       const StopRequest& stop,
                                       std::unique_ptr<clickConnect::Connection> connection) {
    // `stop` is a reference and must outlive the coroutine. The other arguments live in the
    // coroutine's frame, which is why connection_ may point at `connection`.
    asio::steady_timer timer(co_await asio::this_coro::executor);
    Configure(options);
    {
        std::lock_guard lock(mutex_);
        executor_ = timer.get_executor();
        timer_ = &timer;
        connection_ = &connection;
    }
    for (;;) {
        const bool full = waiting_.load() >= batch_rows_.load();
        if (!full && !stop.requested.load()) {
            timer.expires_after(options.flush_interval);
            co_await timer.async_wait(kToken);
        }
        ReportDrops(false);
        if (spooled()) {
            co_await SendSpooled(connect, options, stop, connection);
        }
        // Send everything that is waiting now, in blocks.
        for (;;) {
            std::size_t rows = 0;
            clickConnect::Block block;
            {
                std::lock_guard lock(mutex_);
                block = TakeLocked(options.max_block_rows, rows);
                // In flight first: the queue's bound never sees the rows missing.
                in_flight_ += rows;
                waiting_ -= rows;
            }
            if (rows == 0) {
                break;
            }
            bool maybe_stored = false;
            const bool sent =
                co_await SendWithRetry(block, rows, connect, options, stop, connection, maybe_stored);
            // Locked only after the co_await: a lock held across it would block Stats and Wake for
            // as long as the server takes.
            std::lock_guard lock(mutex_);
            in_flight_ -= rows;
            (sent ? written_ : dropped_) += rows;
            if (!sent) {
                break;
            }
        }
        const bool empty = waiting_.load() == 0 && SpoolSettled();
        if (stop.requested.load() && (empty || DeadlinePassed(stop))) {
            break;
        }
    }
    ReportDrops(true);
    // Stats and ReportDrops lock mutex_ themselves, so both are called before the lock below is
    // taken.
    const std::uint64_t left = Stats().queued;
    std::lock_guard lock(mutex_);
    executor_.reset();
    timer_ = nullptr;
    connection_ = nullptr;
    if (spooled()) {
        if (left > 0) {
            SSP_LOG("statistics rows left in the spool at shutdown for table", table_ + ":", left);
        }
    } else if (const std::size_t waiting = waiting_.load(); waiting > 0) {
        SSP_LOG("statistics rows not written before shutdown for table", table_ + ":", waiting);
    }
}

// Sends the same block again after each failure, reusing the caller's connection while it is open.
// `before_insert` runs ahead of each insert, not just the first, and is skipped when connecting
// fails.
asio::awaitable<bool> TableWriter::SendWithRetry(const clickConnect::Block& block, std::size_t rows,
                                                 const clickConnect::ConnectOptions& connect,
                                                 const WriterOptions& options, const StopRequest& stop,
                                                 std::unique_ptr<clickConnect::Connection>& connection,
                                                 bool& maybe_stored,
                                                 const std::function<void()>& before_insert) {
    auto backoff = options.retry_min;
    for (;;) {
        if (!connection || !connection->is_open()) {
            // Prints "clickhouse connected", or the connection error of this attempt.
            connection = co_await clickConnect::ClickhouseConnection(connect);
            if (!connection) {
                metrics::CountDependencyCall(metrics::Dependency::kClickHouse, false, {});
            }
        }
        if (connection) {
            if (before_insert) {
                before_insert();
            }
            const auto started = std::chrono::steady_clock::now();
            auto status = co_await connection->Insert(table_, block);
            const auto done = std::chrono::steady_clock::now();
            if (metrics_table_) {
                metrics::ObserveInsert(*metrics_table_, done - started);
            }
            if (status.ok()) {
                metrics::GlobalReadiness().MarkAnswered(metrics::Dependency::kClickHouse, done);
                co_return true;
            }
            metrics::CountDependencyCall(metrics::Dependency::kClickHouse, false, done - started);
            // Stays true once set: a later clear refusal does not prove that an earlier attempt
            // stored nothing.
            maybe_stored = maybe_stored || status.maybe_stored;
            if (error_prefix_.empty()) {
                logger::Out(status.error);
            } else {
                logger::Out(error_prefix_, status.error);
            }
            connection.reset();
        }
        // Tested after the attempt, so a block gets at least one try even when the deadline has
        // passed.
        if (DeadlinePassed(stop)) {
            if (!spooled()) {
                SSP_LOG("statistics rows lost at shutdown for table", table_ + ":", rows);
            }
            co_return false;
        }
        // Rows dropped while the server stays away are told here too: the
        // flusher's own turn does not come round until this batch is sent.
        ReportDrops(false);
        // The flusher's timer: a stop request cuts the pause short.
        {
            std::lock_guard lock(mutex_);
            timer_->expires_after(backoff);
        }
        co_await timer_->async_wait(kToken);
        // From 1 s with a limit of 5 s, the pauses are 1, 2, 4, 5 and 5 s.
        backoff = std::min(backoff * 2, options.retry_max);
    }
}

}  // namespace tracking
