#pragma once
// Runs the report's queries on a ClickHouse connection of their own.

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "ssp/clickConnect/connection.h"
#include "ssp/report/filters.h"
#include "ssp/report/report_data.h"

namespace report {

struct FetchedReport {
    ReportData data;
    std::string error;  // empty on success
};

struct FetchedCsv {
    std::vector<CsvRow> rows;
    std::string error;
};

/// The rows of the page and the totals table: per hour and DSP, per zone, player
/// events and the hours not rolled up yet.
boost::asio::awaitable<FetchedReport> FetchReport(clickConnect::ConnectOptions options, Filters filters);

/// The hourly rows of the CSV.
boost::asio::awaitable<FetchedCsv> FetchCsv(clickConnect::ConnectOptions options, Filters filters);

}  // namespace report
