#pragma once
// The hourly roll-up: the raw statistics rows of each complete clock hour are
// folded into the two report tables and then deleted.
//
// Exactly once, across crashes: the report tables themselves record which hours
// are done. Before a report statement runs, a probe asks whether the report table
// already holds rows of that hour; if it does (an earlier run got that far), the
// statement is not sent again. Raw rows are deleted only after both report
// statements of their hour have succeeded (now or in an earlier run). A crash at any
// point therefore leaves either the raw rows for the next run, or the finished
// reports with raw rows whose deletion is simply sent again.
//
// Across a fleet, a run first takes the lease shared by the instances (see
// RollupLease); runs of the others meanwhile print "cron skipped: another
// instance is rolling up" and leave the work to the holder.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <string>

#include "ssp/clickConnect/connection.h"
#include "ssp/config/service_config.h"
#include "ssp/rollup/rollup_hours.h"
#include "ssp/rollup/rollup_lease.h"

namespace rollup {

/// Connection settings of the roll-up: the deployment's, with room for long statements.
clickConnect::ConnectOptions RollupConnectOptions(const config::ServiceConfig& config);

/// The longest a roll-up statement may run; the server aborts it after that.
/// A fleet's lease must last longer.
std::chrono::seconds RollupStatementLimit();

/// The lease of a fleet sharing `store`: it outlasts the longest statement by a
/// margin, so an instance that dies holding it frees it well within the hour.
RollupLease FleetLease(std::shared_ptr<redisClient::Pool> store);

/// What the roll-up works on: `cluster` names the ClickHouse cluster whose cluster
/// schema (deploy/clickhouse/cluster/) holds the tables, empty for the
/// single-server schema; won prices above `max_price` (ORVANE_MAX_PRICE) count no
/// revenue.
struct RollupTarget {
    RollupTarget() = default;
    // Not explicit: a cluster name alone is the target with the default highest price.
    RollupTarget(std::string cluster_name, double max = config::kDefaultMaxPrice)
        : cluster(std::move(cluster_name)), max_price(max) {}

    std::string cluster;
    double max_price = config::kDefaultMaxPrice;
};

/// The target of a deployment's settings.
RollupTarget TargetOf(const config::ServiceConfig& config);

/// Rolls up the one named hour, with the run's standard-output lines ("cron started",
/// "clickhouse connected", the delete statements, "cron completed"). True when every
/// statement succeeded (a report already written counts as success, and so does a
/// run skipped because another instance holds the lease: see lease.last_take()).
boost::asio::awaitable<bool> RollUpOneHour(clickConnect::ConnectOptions options, CivilHour hour,
                                           RollupLease& lease, RollupTarget target = {});

/// One run: rolls up, oldest first, every hour before `current` whose raw rows are
/// still there, so hours missed through downtime or clock changes are caught up.
/// True when every statement succeeded.
boost::asio::awaitable<bool> Clickhouse_Cron(clickConnect::ConnectOptions options, CivilHour current,
                                             RollupLease& lease, RollupTarget target = {});

/// Where the job takes the time from.
struct RollupClock {
    std::function<std::chrono::system_clock::time_point()> now = [] {
        return std::chrono::system_clock::now();
    };
    std::function<std::chrono::seconds(std::chrono::system_clock::time_point)> utc_offset = LocalUtcOffset;
};

/// Completes once every statistics row stamped before the given time has reached
/// ClickHouse; false when that did not happen in time.
using FlushWait = std::function<boost::asio::awaitable<bool>(std::chrono::system_clock::time_point)>;

/// Waits on the statistics writers (tracking::WaitWritten) for a few minutes at most.
FlushWait WaitForStatisticsWriters();

/// One catch-up run as the job makes it at `now` (local clock `offset` ahead of
/// UTC): once the rows stamped before the current hour are written, Clickhouse_Cron
/// for the current hour; counted in the roll-up metrics. True when every statement
/// succeeded (see Clickhouse_Cron).
boost::asio::awaitable<bool> CatchUpRun(const clickConnect::ConnectOptions& options,
                                        std::chrono::system_clock::time_point now,
                                        std::chrono::seconds offset, const FlushWait& flushed,
                                        RollupLease& lease, const RollupTarget& target);

/// Runs Clickhouse_Cron a few seconds after every local clock hour, once the rows
/// stamped before that hour have been written. Never returns.
boost::asio::awaitable<void> executeCronJob(clickConnect::ConnectOptions options, RollupClock clock,
                                            FlushWait flushed, RollupLease& lease, RollupTarget target = {});

}  // namespace rollup
