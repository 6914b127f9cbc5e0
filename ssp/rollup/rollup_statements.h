#pragma once
// The statements of the hourly roll-up. `hour` is always an hour literal
// ("YYYY-MM-DD HH:00:00"), checked before it reaches any of these.

#include <array>
#include <string>
#include <string_view>
#include <utility>

#include "ssp/config/service_config.h"

namespace rollup {

/// The four raw tables, in the order their rows are deleted.
inline constexpr std::array<std::string_view, 4> kRawTables = {
    "ssp_vx_request_stats", "ssp_vx_response_stats", "ssp_vx_win_stats", "ssp_vx_vast_stats"};

/// Folds the request, response and win rows of `hour` into "ssp_vx_hourly_table":
/// each DSP's request rows with the response and win rows of the same request
/// and DSP. Won prices and admin shares count only from 0 to `max_price`.
std::string ReportStatement(std::string_view hour, double max_price = config::kDefaultMaxPrice);

/// Folds the VAST rows of `hour` into "ssp_vx_vast_report".
std::string VastReportStatement(std::string_view hour);

/// Deletes the rows of `hour` from one raw table.
std::string DeleteStatement(std::string_view table, std::string_view hour);

/// Fails (server code kRowsExist) when "ssp_vx_hourly_table" already holds rows
/// of `hour`, that is when the report statement of that hour has run.
std::string HourlyReportDoneProbe(std::string_view hour);

/// The same for "ssp_vx_vast_report".
std::string VastReportDoneProbe(std::string_view hour);

/// Fails (server code kRowsExist) when any raw table holds a row stamped in
/// [from, to), both hour literals.
std::string RawRowsProbe(std::string_view from, std::string_view to);

/// The server's code for a failed throwIf(): the probes' "yes".
inline constexpr int kRowsExist = 395;

/// The report statement on a cluster (deploy/clickhouse/cluster/): it reads the
/// Distributed tables, and each shard joins its request rows with its own
/// response and win rows ("<table>_local" in `database`), which the cluster
/// keeps on the shard of their request.
std::string ClusterReportStatement(std::string_view hour, std::string_view database,
                                   double max_price = config::kDefaultMaxPrice);

/// Deletes the rows of `hour` from one raw table on every shard of `cluster`:
/// a mutation of the local table, sent to all servers through the cluster's
/// distributed DDL queue.
std::string ClusterDeleteStatement(std::string_view table, std::string_view hour, std::string_view database,
                                   std::string_view cluster);

/// `name` as a quoted ClickHouse identifier.
std::string QuoteIdentifier(std::string_view name);

/// The statements of one deployment: a single server (no cluster named), where
/// they are the ones above as they are, or the cluster schema of a named cluster.
/// The probes and the VAST report read the tables under their own names in both.
class RollupStatements {
  public:
    RollupStatements() = default;
    RollupStatements(std::string cluster, std::string database, double max_price = config::kDefaultMaxPrice)
        : cluster_(std::move(cluster)), database_(std::move(database)), max_price_(max_price) {}

    bool on_cluster() const { return !cluster_.empty(); }

    std::string Report(std::string_view hour) const {
        return on_cluster() ? ClusterReportStatement(hour, database_, max_price_) : ReportStatement(hour, max_price_);
    }
    std::string Delete(std::string_view table, std::string_view hour) const {
        return on_cluster() ? ClusterDeleteStatement(table, hour, database_, cluster_)
                            : DeleteStatement(table, hour);
    }

  private:
    std::string cluster_;
    std::string database_;
    double max_price_ = config::kDefaultMaxPrice;
};

}  // namespace rollup
