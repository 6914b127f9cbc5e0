#pragma once
// A batch writer for one raw table: rows queue in memory and go out as one INSERT
// block on a persistent connection when a batch is full or the flush interval has
// passed. A failed batch is kept and sent again after reconnecting, with backoff.
// The queue is bounded; only when it is full are rows dropped (and counted).
// Each recording thread queues into its own part, which only it and the flusher
// take the lock of: the I/O threads never wait on each other to record a row.
//
// With a spool the rows go to disk instead of the queue, and the batches are read
// back from the spool (see spool.h): a batch's rows are a run of one segment's
// records, and the run is written down before it is sent, so a batch sent again
// is the same block.

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "ssp/clickConnect/connection.h"
#include "ssp/metrics/layout.h"
#include "ssp/tracking/records.h"
#include "ssp/tracking/spool.h"
#include "ssp/tracking/spool_row.h"
#include "ssp/tracking/spool_segment.h"

namespace tracking {

struct WriterOptions {
    std::size_t batch_rows = 10'000;
    std::chrono::milliseconds flush_interval{1000};
    /// Rows waiting or in flight, per table, beyond which new rows are dropped.
    std::size_t max_queued_rows = 1'000'000;
    /// A backlog (after an outage) goes out in blocks of at most this many rows.
    std::size_t max_block_rows = 100'000;
    std::chrono::milliseconds retry_min{100};
    std::chrono::milliseconds retry_max{2000};
};

struct WriterStats {
    std::uint64_t enqueued = 0;  // rows accepted since start
    std::uint64_t written = 0;   // rows the server has accepted
    std::uint64_t dropped = 0;   // rows refused because the queue was full, or lost at shutdown
    std::uint64_t queued = 0;    // rows waiting or in flight
    /// Rows sent again after an insert whose outcome was not known (the connection
    /// failed after the rows were sent, or the process ended during the insert):
    /// a server that had stored them holds them twice unless it deduplicates.
    std::uint64_t resent = 0;
};

/// A point in a writer's rows: every row accepted before it.
struct WriterMark {
    std::uint64_t enqueued = 0;
    std::vector<std::pair<std::shared_ptr<SpoolSegment>, std::size_t>> segments;  // and their ends
};

/// How the flushers are told to finish: drain everything, but give up at `deadline`.
struct StopRequest {
    std::atomic<bool> requested{false};
    std::atomic<std::chrono::steady_clock::rep> deadline{0};
};

/// The part of a table writer that does not depend on the record type.
class TableWriter {
  public:
    TableWriter(std::string table, std::string error_prefix);
    virtual ~TableWriter() = default;
    TableWriter(const TableWriter&) = delete;
    TableWriter& operator=(const TableWriter&) = delete;

    const std::string& table() const { return table_; }
    /// Sets the batch size and queue bound (Run does this with its options).
    void Configure(const WriterOptions& options);
    WriterStats Stats() const;

    /// Keeps the table's rows in a spool under `dir` from now on, taking over the
    /// rows a previous process left there (logged). False, with the reason logged,
    /// when the folder cannot be used: the rows then queue in memory.
    bool OpenSpool(const std::string& dir, std::size_t segment_bytes, std::shared_ptr<SpoolBudget> budget);
    /// Rows queue in memory again (the spool's files stay for a later start).
    void CloseSpool() { spool_.store(nullptr, std::memory_order_release); }
    bool spooled() const { return spool_.load(std::memory_order_acquire) != nullptr; }
    /// Appends one row encoded by RowEncoder; the spool must be open.
    void EnqueueEncoded(std::string_view row);
    /// Writes the spool's new bytes to disk.
    void SyncSpool();

    /// The rows accepted so far, and whether all of them reached the server.
    WriterMark Mark() const;
    bool Reached(const WriterMark& mark) const;

    /// Sends batches until `stop` asks to finish and the queue is empty (or the
    /// stop deadline passed). Runs on the writers' own executor. `connection` may
    /// hold an open connection to start with.
    boost::asio::awaitable<void> Run(clickConnect::ConnectOptions connect, WriterOptions options,
                                     const StopRequest& stop,
                                     std::unique_ptr<clickConnect::Connection> connection);

    /// Wakes the flusher (a full batch, or a stop request).
    void Wake();
    /// Closes the flusher's connection, failing an insert in flight. On the flusher's
    /// executor only: this is how a stop past its deadline ends a hanging insert.
    void CloseConnection();
    /// After the flusher's executor was stopped with the flusher still in it: forget
    /// what pointed into it. Rows in flight count as dropped.
    void Detach();

  protected:
    enum class Admitted { kNo, kYes, kBatchFull };
    /// Admits `rows` into the queue, or counts them as dropped; kBatchFull when
    /// they fill a batch, and the flusher should be woken once they are in. Takes no lock.
    Admitted Admit(std::size_t rows);
    /// Moves up to `max_rows` queued rows into a block; `rows` gets their number.
    /// Call under `mutex_`.
    virtual clickConnect::Block TakeLocked(std::size_t max_rows, std::size_t& rows) = 0;
    /// The block of the spool records in [from, to) of `bytes`, about `records` of
    /// them; `bad` counts the records that hold no row of this table (left out).
    virtual clickConnect::Block DecodeBlock(std::string_view bytes, std::size_t from, std::size_t to,
                                            std::size_t records, std::size_t& bad) = 0;

    mutable std::mutex mutex_;
    std::atomic<std::size_t> batch_rows_{WriterOptions{}.batch_rows};
    std::atomic<std::uint64_t> enqueued_{0};  // rows in a thread's part of the queue, or further on
    const std::uint64_t id_;                  // tells this writer's per-thread parts from an earlier one's

  private:
    boost::asio::awaitable<bool> SendWithRetry(const clickConnect::Block& block, std::size_t rows,
                                               const clickConnect::ConnectOptions& connect,
                                               const WriterOptions& options, const StopRequest& stop,
                                               std::unique_ptr<clickConnect::Connection>& connection,
                                               bool& maybe_stored,
                                               const std::function<void()>& before_insert = {});
    /// Sends what the spool holds, oldest segment first; false when the stop
    /// deadline passed with rows unsent.
    boost::asio::awaitable<bool> SendSpooled(const clickConnect::ConnectOptions& connect,
                                             const WriterOptions& options, const StopRequest& stop,
                                             std::unique_ptr<clickConnect::Connection>& connection);
    bool SpoolSettled() const;
    void ReportDrops(bool now);

    const std::string table_;
    const std::string error_prefix_;
    const std::optional<metrics::Table> metrics_table_;  // for the insert latency
    std::atomic<std::size_t> max_queued_rows_{WriterOptions{}.max_queued_rows};
    std::atomic<std::size_t> waiting_{0};    // rows admitted to the queue, not yet taken
    std::atomic<std::size_t> in_flight_{0};  // rows taken, not yet written
    std::atomic<std::uint64_t> refused_{0};  // rows not admitted: the queue was full
    std::uint64_t written_ = 0;
    std::uint64_t dropped_ = 0;
    std::uint64_t dropped_reported_ = 0;
    std::chrono::steady_clock::time_point drops_logged_{};
    std::uint64_t resent_ = 0;

    // The spool, once opened; the spools of earlier starts stay until the end.
    std::atomic<Spool*> spool_{nullptr};
    std::vector<std::unique_ptr<Spool>> spools_;
    std::atomic<std::uint64_t> spool_enqueued_{0};
    std::atomic<std::uint64_t> spool_dropped_{0};
    std::atomic<bool> spool_full_{false};  // the last drop was for the limit, not an error
    std::uint64_t spool_settled_ = 0;      // rows written, or left out as unreadable
    std::optional<boost::asio::any_io_executor> executor_;
    boost::asio::steady_timer* timer_ = nullptr;                       // the flusher's, while it runs
    std::unique_ptr<clickConnect::Connection>* connection_ = nullptr;  // flusher's executor only
};

/// True when a value of type V may fill column C: its own type, or any string
/// view for a text column.
template <class C, class V>
inline constexpr bool kValueFits = false;
template <class R, class T, class V>
inline constexpr bool kValueFits<Col<R, T>, V> = std::is_same_v<T, V> ||
                                                 (std::is_same_v<T, std::string> &&
                                                  std::is_convertible_v<V, std::string_view>);

/// The writer of one record type.
template <class R>
class BatchWriter final : public TableWriter {
  public:
    explicit BatchWriter(std::string error_prefix)
        : TableWriter(std::string(Schema<R>::kTable), std::move(error_prefix)) {}

    /// Queues the record's rows; never blocks on I/O.
    void Enqueue(const R& record) {
        const std::size_t rows = RowCount(record);
        if (rows == 0) {
            return;
        }
        if (spooled()) {
            thread_local std::string row;
            for (std::size_t i = 0; i < rows; ++i) {
                row.clear();
                RowFromRecord(record, i, row);
                EnqueueEncoded(row);
            }
            return;
        }
        const Admitted admitted = Admit(rows);
        if (admitted == Admitted::kNo) {
            return;
        }
        Part& mine = Mine();
        const std::size_t batch_rows = batch_rows_.load(std::memory_order_relaxed);
        {
            std::lock_guard lock(mine.mutex);
            if (mine.chunks.empty() || mine.chunks.back().rows >= batch_rows) {
                mine.chunks.emplace_back();
            }
            AppendRows(mine.chunks.back().record, record, rows);
            mine.chunks.back().rows += rows;
        }
        enqueued_.fetch_add(rows, std::memory_order_release);
        if (admitted == Admitted::kBatchFull) {
            Wake();
        }
    }

    /// Queues one row given as its values in column order (a text column takes
    /// any string view), without building a record first. Never blocks on I/O.
    template <class... V>
    void EnqueueRow(const V&... values) {
        using Columns = std::remove_const_t<decltype(Schema<R>::kColumns)>;
        static_assert(sizeof...(V) == std::tuple_size_v<Columns>, "one value per column");
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            static_assert((kValueFits<std::tuple_element_t<I, Columns>, V> && ...), "values in column order");
        }
        (std::index_sequence_for<V...>{});
        if (spooled()) {
            thread_local std::string row;
            row.clear();
            RowEncoder enc(row);
            (enc.Put(values), ...);
            EnqueueEncoded(row);
            return;
        }
        R record;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            ((record.*(std::get<I>(Schema<R>::kColumns).field)).emplace_back(values), ...);
        }
        (std::index_sequence_for<V...>{});
        Enqueue(record);
    }

  private:
    struct Chunk {
        R record;
        std::size_t rows = 0;
    };
    /// One thread's part of the queue.
    struct Part {
        std::mutex mutex;  // the thread filling it and the flusher emptying it
        std::deque<Chunk> chunks;
    };

    Part& Mine() {
        // A thread's parts, one per writer it has recorded to. A writer that is
        // gone leaves its entry behind, never matched again.
        thread_local std::vector<std::pair<std::uint64_t, Part*>> mine;
        for (auto& [id, part] : mine) {
            if (id == id_) {
                return *part;
            }
        }
        auto part = std::make_unique<Part>();
        Part* const p = part.get();
        {
            std::lock_guard lock(mutex_);
            parts_.push_back(std::move(part));
        }
        mine.emplace_back(id_, p);
        return *p;
    }

    clickConnect::Block TakeLocked(std::size_t max_rows, std::size_t& rows) override {
        rows = 0;
        // The threads' chunks join the flusher's queue in the order they were begun
        // on each thread.
        for (const auto& part : parts_) {
            std::lock_guard lock(part->mutex);
            for (Chunk& chunk : part->chunks) {
                chunks_.push_back(std::move(chunk));
            }
            part->chunks.clear();
        }
        if (chunks_.empty()) {
            return {};
        }
        R out = std::move(chunks_.front().record);
        rows = chunks_.front().rows;
        chunks_.pop_front();
        while (!chunks_.empty() && rows + chunks_.front().rows <= max_rows) {
            AppendRows(out, chunks_.front().record, chunks_.front().rows);
            rows += chunks_.front().rows;
            chunks_.pop_front();
        }
        return ToBlock(std::move(out));
    }

    clickConnect::Block DecodeBlock(std::string_view bytes, std::size_t from, std::size_t to, std::size_t records,
                                    std::size_t& bad) override {
        // Every column holds one value per record: sized once, not grown value by value.
        SpooledBlock<R> out(records);
        bad = 0;
        while (from < to) {
            auto record = spool::ReadCheckedRecord(bytes.substr(0, to), from);
            if (!record) {
                break;  // the caller found whole records up to `to`
            }
            from = record->next;
            if (!out.AppendRow(record->payload)) {
                ++bad;
            }
        }
        return out.TakeBlock();
    }

    std::vector<std::unique_ptr<Part>> parts_;  // under mutex_
    std::deque<Chunk> chunks_;                  // the flusher's, under mutex_
};

}  // namespace tracking
