#include "ssp/rollup/rollup.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <optional>

#include "ssp/clickConnect/clickhouse_connection.h"
#include "ssp/logger/logger.h"
#include "ssp/metrics/metrics.h"
#include "ssp/rollup/rollup_statements.h"
#include "ssp/tracking/tracking.h"

namespace rollup {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// A run starts this long after the clock hour, when the writers' last batch of the
// hour is normally on its way already.
constexpr auto kRunDelay = 5s;
// The clock is looked at again at least this often, so a changed clock is noticed.
constexpr auto kClockCheck = 60s;
// How long a run waits for the writers to deliver the rows of the hour it rolls up.
constexpr auto kFlushLimit = 5min;
// Report statements over a busy hour take long on a loaded server. The server
// aborts a statement that runs longer, so none outlives the lease (see RollupLease).
constexpr auto kStatementLimit = 30min;
// Bytes a statement's grouping keeps in memory before it goes on on disk.
constexpr std::uint64_t kGroupByInMemory = std::uint64_t{4} << 30;
// Raw rows older than this are not looked for.
constexpr CivilHour kEarliest{2000, 1, 1, 0};

enum class Probe { kNo, kYes, kFailed };

// One connection for a run. The probes end in a server exception when they find
// rows, which closes the connection; the next statement quietly opens a new one.
class Session {
  public:
    Session(clickConnect::ConnectOptions options, RollupLease& lease, const RollupTarget& target)
        : options_(std::move(options)),
          lease_(lease),
          statements_(target.cluster, options_.hello.database, target.max_price) {}

    const RollupStatements& statements() const { return statements_; }

    /// Opens the run's connection, printing "clickhouse connected" or the error.
    asio::awaitable<bool> Open() {
        connection_ = co_await clickConnect::ClickhouseConnection(options_);
        if (connection_) {
            co_await LimitStatements();
        }
        co_return connection_ != nullptr;
    }

    asio::awaitable<clickConnect::Status> Execute(std::string_view statement) {
        if (!connection_ || !connection_->is_open()) {
            auto [connection, status] = co_await clickConnect::Connection::Open(options_);
            if (!connection) {
                co_return status;
            }
            connection_ = std::move(connection);
            co_await LimitStatements();
        }
        co_return co_await connection_->Execute(statement);
    }

    /// A statement that changes tables: sent only while the lease is still ours,
    /// extended for the time the statement may take.
    asio::awaitable<clickConnect::Status> Write(std::string_view statement) {
        if (!co_await lease_.Extend()) {
            clickConnect::Status lost;
            lost.error = "roll-up lease lost: another instance may be rolling up";
            co_return lost;
        }
        co_return co_await Execute(statement);
    }

    asio::awaitable<Probe> Ask(std::string_view probe) {
        auto status = co_await Execute(probe);
        if (status.ok()) {
            co_return Probe::kNo;
        }
        if (status.server_code == kRowsExist) {
            co_return Probe::kYes;
        }
        logger::Out(status.error);
        co_return Probe::kFailed;
    }

    void Close() {
        if (connection_) {
            connection_->Close();
        }
    }

  private:
    // The connection's own settings, so they cover every statement sent on it.
    asio::awaitable<void> LimitStatements() {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(kStatementLimit).count();
        co_await Set("SET max_execution_time = " + std::to_string(seconds));
        // A busy hour's grouping spills to disk well before the server's memory
        // limit (10 GB by default) instead of failing the hour on every run.
        co_await Set("SET max_bytes_before_external_group_by = " + std::to_string(kGroupByInMemory));
        if (statements_.on_cluster()) {
            // A report insert returns once its rows are on their shard, so the
            // next look for them (the report's done-probe) finds them.
            co_await Set("SET insert_distributed_sync = 1");
        }
    }

    asio::awaitable<void> Set(const std::string& setting) {
        auto status = co_await connection_->Execute(setting);
        if (!status.ok()) {
            logger::Out(status.error);
        }
    }

    clickConnect::ConnectOptions options_;
    RollupLease& lease_;
    RollupStatements statements_;
    std::unique_ptr<clickConnect::Connection> connection_;
};

// Sends a report statement unless its report rows are there already.
asio::awaitable<bool> Report(Session& session, std::string_view done_probe, std::string_view statement) {
    switch (co_await session.Ask(done_probe)) {
        case Probe::kYes:
            co_return true;
        case Probe::kFailed:
            co_return false;
        case Probe::kNo:
            break;
    }
    auto status = co_await session.Write(statement);
    if (!status.ok()) {
        logger::Out(status.error);
    }
    co_return status.ok();
}

asio::awaitable<bool> RollUpHour(Session& session, CivilHour hour) {
    const std::string literal = hour.Literal();
    const bool report =
        co_await Report(session, HourlyReportDoneProbe(literal), session.statements().Report(literal));
    const bool vast = co_await Report(session, VastReportDoneProbe(literal), VastReportStatement(literal));
    if (!report || !vast) {
        // Deleting now would lose rows that no report holds; the next run tries again.
        logger::Out("raw rows of", literal, "kept for the next run");
        co_return false;
    }
    bool ok = true;
    for (std::string_view table : kRawTables) {
        const std::string statement = session.statements().Delete(table, literal);
        logger::Out(statement);
        auto status = co_await session.Write(statement);
        if (!status.ok()) {
            logger::Out(status.error);
            ok = false;
        }
    }
    co_return ok;
}

// The earliest hour in [from, to) holding raw rows; nullopt when none does.
asio::awaitable<std::optional<CivilHour>> FirstHourWithRows(Session& session, CivilHour from, CivilHour to,
                                                            bool& failed) {
    std::int64_t lo = from.Index();
    std::int64_t hi = to.Index();
    if (lo >= hi) {
        co_return std::nullopt;
    }
    auto any = [&](std::int64_t a, std::int64_t b) -> asio::awaitable<Probe> {
        co_return co_await session.Ask(
            RawRowsProbe(CivilHour::FromIndex(a).Literal(), CivilHour::FromIndex(b).Literal()));
    };
    switch (co_await any(lo, hi)) {
        case Probe::kNo:
            co_return std::nullopt;
        case Probe::kFailed:
            failed = true;
            co_return std::nullopt;
        case Probe::kYes:
            break;
    }
    // Rows lie in [lo, hi) and none before lo: halve until one hour is left.
    while (hi - lo > 1) {
        const std::int64_t mid = lo + (hi - lo) / 2;
        switch (co_await any(lo, mid)) {
            case Probe::kYes:
                hi = mid;
                break;
            case Probe::kNo:
                lo = mid;
                break;
            case Probe::kFailed:
                failed = true;
                co_return std::nullopt;
        }
    }
    co_return CivilHour::FromIndex(lo);
}

// Runs `work` while holding the lease; a lease another instance holds skips the
// run, one that cannot be asked for fails it (the hours wait for the next run).
template <class Work>
asio::awaitable<bool> WithLease(RollupLease& lease, Work work) {
    std::string error;
    switch (co_await lease.Acquire(error)) {
        case RollupLease::Take::kBusy:
            logger::Out("cron skipped: another instance is rolling up");
            co_return true;
        case RollupLease::Take::kFailed:
            logger::Out("cron skipped: the roll-up lease could not be taken:", error);
            co_return false;
        case RollupLease::Take::kHeld:
            break;
    }
    const bool ok = co_await work();
    co_await lease.Release();
    co_return ok;
}

}  // namespace

std::chrono::seconds RollupStatementLimit() { return kStatementLimit; }

RollupTarget TargetOf(const config::ServiceConfig& config) { return {config.ClickhouseCluster, config.MaxPrice}; }

RollupLease FleetLease(std::shared_ptr<redisClient::Pool> store) {
    return RollupLease(std::move(store), kStatementLimit + 5min);
}

clickConnect::ConnectOptions RollupConnectOptions(const config::ServiceConfig& config) {
    auto options = clickConnect::OptionsFrom(config);
    options.operation_timeout = kStatementLimit;
    return options;
}

asio::awaitable<bool> RollUpOneHour(clickConnect::ConnectOptions options, CivilHour hour, RollupLease& lease,
                                    RollupTarget target) {
    logger::Out("cron started");
    co_return co_await WithLease(lease, [&]() -> asio::awaitable<bool> {
        Session session(std::move(options), lease, target);
        if (!co_await session.Open()) {
            co_return false;
        }
        const bool ok = co_await RollUpHour(session, hour);
        logger::Out("cron completed");
        session.Close();
        co_return ok;
    });
}

asio::awaitable<bool> Clickhouse_Cron(clickConnect::ConnectOptions options, CivilHour current,
                                      RollupLease& lease, RollupTarget target) {
    logger::Out("cron started");
    co_return co_await WithLease(lease, [&]() -> asio::awaitable<bool> {
        Session session(std::move(options), lease, target);
        if (!co_await session.Open()) {
            co_return false;
        }
        bool ok = true;
        CivilHour from = kEarliest;
        for (;;) {
            bool failed = false;
            auto hour = co_await FirstHourWithRows(session, from, current, failed);
            if (failed) {
                ok = false;
            }
            if (!hour) {
                break;
            }
            ok = co_await RollUpHour(session, *hour) && ok;
            from = hour->Plus(1);
        }
        logger::Out("cron completed");
        session.Close();
        co_return ok;
    });
}

FlushWait WaitForStatisticsWriters() {
    return [](std::chrono::system_clock::time_point before) -> asio::awaitable<bool> {
        co_return co_await tracking::WaitWritten(before, std::chrono::steady_clock::now() + kFlushLimit);
    };
}

asio::awaitable<bool> CatchUpRun(const clickConnect::ConnectOptions& options,
                                 std::chrono::system_clock::time_point now, std::chrono::seconds offset,
                                 const FlushWait& flushed, RollupLease& lease, const RollupTarget& target) {
    const auto started = std::chrono::steady_clock::now();
    const auto local = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()) + offset;
    const CivilHour current = HourOfLocal(local);
    // The hour just finished, as Unix seconds: its local calendar hour less the offset.
    const std::int64_t last_hour = current.Plus(-1).Index() * 3600 - offset.count();
    // Rows of the finished hours that still sit in the writers' queues would
    // otherwise be deleted unrolled; without them delivered, wait for the next run.
    if (!co_await flushed(StartOfLocalHour(now, offset))) {
        logger::Out("cron skipped: statistics rows of the past hour are still being written");
        metrics::CountRollupRun(false, last_hour, std::chrono::steady_clock::now() - started);
        co_return false;
    }
    const bool ok = co_await Clickhouse_Cron(options, current, lease, target);
    metrics::CountRollupRun(ok, last_hour, std::chrono::steady_clock::now() - started);
    co_return ok;
}

asio::awaitable<void> executeCronJob(clickConnect::ConnectOptions options, RollupClock clock,
                                     FlushWait flushed, RollupLease& lease, RollupTarget tables) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        auto now = clock.now();
        auto target = NextRunTime(now, clock.utc_offset(now), kRunDelay);
        for (;;) {
            now = clock.now();
            if (now >= target) {
                break;
            }
            // A clock set back moves the next clock hour nearer in wall-clock terms.
            if (auto sooner = NextRunTime(now, clock.utc_offset(now), kRunDelay); sooner < target) {
                target = sooner;
            }
            timer.expires_after(std::min<std::chrono::steady_clock::duration>(target - now, kClockCheck));
            co_await timer.async_wait(asio::use_awaitable);
        }
        co_await CatchUpRun(options, now, clock.utc_offset(now), flushed, lease, tables);
    }
}

}  // namespace rollup
