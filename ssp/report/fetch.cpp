/*
 * Each fetch opens one connection, sends its queries over it one after the other and reads each
 * result block into typed rows. Errors travel as text in the returned struct, and the first
 * failure ends the fetch. Rows read before a failure stay in the result, so callers should look at
 * `error` before using the data.
 */
#include "ssp/report/fetch.h"

#include "ssp/report/queries.h"

namespace report {

namespace asio = boost::asio;

namespace {

// Runs `query` and reads its rows with `read`; false with `error` set on failure.
template <class Rows, class Reader>
asio::awaitable<bool> Query(clickConnect::Connection& c, const std::string& query, Rows& rows, Reader read,
                            std::string& error) {
    clickConnect::Block block;
    auto status = co_await c.Select(query, block);
    if (!status.ok()) {
        error = status.error;
        co_return false;
    }
    std::string why;
    if (!read(block, rows, why)) {
        // The prefix marks a result that arrived but could not be read as the expected rows; an
        // error of the query itself is passed on as it is.
        error = "report: unexpected result: " + why;
        co_return false;
    }
    co_return true;
}

// A connection of the report's own; null with `error` set when none opened.
asio::awaitable<std::unique_ptr<clickConnect::Connection>> Open(clickConnect::ConnectOptions options,
                                                                std::string& error) {
    auto [c, opened] = co_await clickConnect::Connection::Open(std::move(options));
    error = opened.error;
    // The move is needed: `c` is a structured binding, which co_return would try to copy, and a
    // unique_ptr cannot be copied.
    co_return std::move(c);
}

}  // namespace

asio::awaitable<FetchedReport> FetchReport(clickConnect::ConnectOptions options, Filters filters) {
    FetchedReport out;
    auto c = co_await Open(std::move(options), out.error);
    if (!c) {
        co_return out;
    }
    auto& d = out.data;
    // || starts a query only after the one before it has succeeded, so the connection carries one
    // at a time. The query texts are temporaries passed by reference; they live until the awaited
    // call is done.
    if (!co_await Query(*c, HourlyByDspQuery(filters), d.hours, ReadHourDspRows, out.error) ||
        !co_await Query(*c, ByZoneQuery(filters), d.zones, ReadZoneRows, out.error) ||
        !co_await Query(*c, VastQuery(filters), d.vast, ReadVastRows, out.error)) {
        co_return out;
    }
    // The result can be ignored because this is the last step: on failure Query has already set
    // out.error.
    co_await Query(*c, PendingHoursQuery(filters), d.pending, ReadPendingHours, out.error);
    co_return out;
}

asio::awaitable<FetchedCsv> FetchCsv(clickConnect::ConnectOptions options, Filters filters) {
    FetchedCsv out;
    auto c = co_await Open(std::move(options), out.error);
    if (!c) {
        co_return out;
    }
    co_await Query(*c, CsvRowsQuery(filters), out.rows, ReadCsvRows, out.error);
    co_return out;
}

}  // namespace report
