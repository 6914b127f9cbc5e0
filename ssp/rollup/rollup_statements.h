#pragma once
// The statements of the hourly roll-up. `hour` is always an hour literal
// ("YYYY-MM-DD HH:00:00"), checked before it reaches any of these.

#include <array>
#include <string>
#include <string_view>

namespace rollup {

/// The four raw tables, in the order their rows are deleted.
inline constexpr std::array<std::string_view, 4> kRawTables = {
    "ssp_vx_request_stats", "ssp_vx_response_stats", "ssp_vx_win_stats", "ssp_vx_vast_stats"};

/// Folds the request, response and win rows of `hour` into "ssp_vx_hourly_table".
std::string ReportStatement(std::string_view hour);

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

}  // namespace rollup
