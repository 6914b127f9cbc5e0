#pragma once
// GET /report and GET /report.csv as values: parameters in, status and body out.
// The listener's handlers only read the query and write what comes back.

#include <boost/asio/awaitable.hpp>
#include <string>

#include "ssp/clickConnect/connection.h"
#include "ssp/report/filters.h"

namespace report {

enum class Format { kPage, kCsv };

struct Answer {
    int status = 200;  // 200, 400 for a refused parameter, 503 when ClickHouse failed
    std::string content_type;
    std::string body;
};

/// Validates the parameters first: a refused value is answered with 400 and a short
/// reason, and no query is run.
/// Money is in `currency`, the exchange's, which the page and the CSV name.
boost::asio::awaitable<Answer> ServeReport(ParamLookup param, CivilHour current_hour, Format format,
                                           clickConnect::ConnectOptions options, std::string currency = "USD");

/// The current local clock hour (the hour the roll-up has not reached).
CivilHour CurrentLocalHour();

}  // namespace report
