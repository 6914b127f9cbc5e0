// orvane-report: the report's totals (or its hourly rows as CSV, with --csv) for a
// range of hours and filters, read from the report tables with the service's
// ClickHouse settings. Exit status 0 on success, 1 when ClickHouse could not be
// reached or the query failed, 2 on a usage error or a refused value.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <string>
#include <vector>

#include "ssp/accounts/load.h"
#include "ssp/clickConnect/clickhouse_connection.h"
#include "ssp/clickConnect/connection.h"
#include "ssp/config/service_config.h"
#include "ssp/config/store_names.h"
#include "ssp/httpserver/io_backend.h"
#include "ssp/logger/logger.h"
#include "ssp/report/csv.h"
#include "ssp/report/fetch.h"
#include "ssp/report/serve.h"
#include "ssp/report/tool_args.h"
#include "ssp/report/totals_table.h"

namespace {

int Usage(const std::string& error) {
    logger::StdErr(error);
    logger::StdErr(std::string(report::kToolUsage));
    logger::Flush();
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (auto refused = httpserver::CheckIoBackend(); !refused.empty()) {
        logger::StdErr("orvane-report:", refused);
        logger::Flush();
        return 1;
    }
    const auto args = report::ParseToolArgs(std::vector<std::string>(argv + 1, argv + argc));
    if (!args.error.empty()) {
        return Usage(args.error);
    }
    const auto current = report::CurrentLocalHour();
    const auto parsed = report::ParseFilters(report::Lookup(args), current);
    if (!parsed.error.empty()) {
        return Usage(parsed.error);
    }
    // Only the ClickHouse settings are used, so the service's other required
    // settings (price and link keys) may be missing.
    const auto loaded = config::LoadServiceConfig(config::ProcessEnvironment());
    const auto options = clickConnect::OptionsFrom(loaded.config);
    // The currency the statistics record prices in, as the service names it.
    std::string currency = loaded.config.Currency;
    if (currency.empty() && !loaded.config.AccountsFile.empty()) {
        if (const auto accounts = accounts::LoadAccountsFile(loaded.config.AccountsFile).accounts) {
            currency = accounts->exchange.currency;
        }
    }
    if (currency.empty()) {
        currency = "USD";
    }

    boost::asio::io_context io;
    std::string output;
    std::string error;
    auto done = boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            // A server that cannot be reached is named as such, not as a failed query.
            auto opened = co_await clickConnect::Connection::Open(options);
            if (!opened.first) {
                error = config::CannotReach(config::ClickhouseName(loaded.config), options.address,
                                            opened.second.error);
                co_return;
            }
            opened.first->Close();
            if (args.csv) {
                auto fetched = co_await report::FetchCsv(options, parsed.filters);
                error = fetched.error;
                output = report::RenderCsv(fetched.rows, currency);
            } else {
                auto fetched = co_await report::FetchReport(options, parsed.filters);
                error = fetched.error;
                output = report::RenderTotalsTable(fetched.data, parsed.filters, current);
            }
        },
        boost::asio::use_future);
    io.run();
    done.get();
    if (!error.empty()) {
        logger::StdErr("orvane-report:", error);
        logger::Flush();
        return 1;
    }
    // The table or CSV is the tool's output proper: written whole, as it is.
    std::fwrite(output.data(), 1, output.size(), stdout);
    std::fflush(stdout);
    logger::Flush();
    return 0;
}
