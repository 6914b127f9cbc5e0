#pragma once
// The report's hourly rows as CSV (RFC 4180, CRLF line ends) for spreadsheets.

#include <string>
#include <string_view>
#include <vector>

#include "ssp/report/report_data.h"

namespace report {

inline constexpr std::string_view kCsvHeader =
    "hour,bidderid,zoneid,banner_type,requests,responses,wins,impressions,revenue";

std::string RenderCsv(const std::vector<CsvRow>& rows);

/// One CSV field: quoted when it holds a comma, quote or line break; a text that a
/// spreadsheet would run as a formula (leading =, +, -, @, tab or CR) gets a "'"
/// in front, since banner types are recorded as beacons send them.
std::string CsvField(std::string_view text);

}  // namespace report
