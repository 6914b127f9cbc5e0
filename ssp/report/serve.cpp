/*
 * Answers a report request: the parameters become filters, one fetch runs against ClickHouse, and
 * its rows are rendered as CSV or as an HTML page. Failures leave early as plain text, with 400
 * for a refused parameter and 503 for a failed query.
 */
#include "ssp/report/serve.h"

#include "ssp/logger/logger.h"
#include "ssp/report/csv.h"
#include "ssp/report/fetch.h"
#include "ssp/report/page.h"

namespace report {

namespace {

Answer Text(int status, std::string body) { return Answer{status, "text/plain; charset=utf-8", body + "\n"}; }

// The error's detail goes to the log; the client gets a fixed sentence.
Answer Unavailable(const std::string& error) {
    logger::StdErr("report: query failed:", error);
    return Text(503, "report: the statistics database did not answer");
}

}  // namespace

CivilHour CurrentLocalHour() {
    // The offset is taken for the same instant as the time, so the two agree around a clock
    // change.
    const auto now = std::chrono::system_clock::now();
    const auto local = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()) +
                       rollup::LocalUtcOffset(now);
    return rollup::HourOfLocal(local);
}

boost::asio::awaitable<Answer> ServeReport(ParamLookup param, CivilHour current_hour, Format format,
                                           clickConnect::ConnectOptions options, std::string currency) {
    // Must stay ahead of both fetches, which open the connections.
    auto parsed = ParseFilters(param, current_hour);
    if (!parsed.error.empty()) {
        co_return Text(400, parsed.error);
    }
    if (format == Format::kCsv) {
        auto fetched = co_await FetchCsv(std::move(options), parsed.filters);
        if (!fetched.error.empty()) {
            co_return Unavailable(fetched.error);
        }
        co_return Answer{200, "text/csv; charset=utf-8", RenderCsv(fetched.rows, currency)};
    }
    auto fetched = co_await FetchReport(std::move(options), parsed.filters);
    if (!fetched.error.empty()) {
        co_return Unavailable(fetched.error);
    }
    co_return Answer{200, "text/html; charset=utf-8", RenderPage(fetched.data, parsed.filters, current_hour, currency)};
}

}  // namespace report
