#pragma once
// The report's hourly rows as CSV (RFC 4180, CRLF line ends) for spreadsheets.

#include <string>
#include <string_view>
#include <vector>

#include "ssp/report/report_data.h"

namespace report {

/// The header line without its line end; the revenue column names its currency
/// ("revenue_USD"): the exchange's, in which the statistics record won prices.
std::string CsvHeader(std::string_view currency);

std::string RenderCsv(const std::vector<CsvRow>& rows, std::string_view currency = "USD");

/// One CSV field: quoted when it holds a comma, quote or line break; a text that a
/// spreadsheet would run as a formula (leading =, +, -, @, tab or CR) gets a "'"
/// in front, since banner types are recorded as beacons send them.
std::string CsvField(std::string_view text);

}  // namespace report
