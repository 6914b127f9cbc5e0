// orvane-rollup --hour "YYYY-MM-DD HH:00:00": rolls up one named, complete clock
// hour by hand, with the service's settings, statements and output lines. Exit
// status 0 when every statement succeeded, 1 otherwise, 2 on a usage error.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <string>
#include <vector>

#include "ssp-main/rollup.h"
#include "ssp-main/rollup_tool_args.h"
#include "ssp/config/service_config.h"
#include "ssp/logger/logger.h"

int main(int argc, char** argv) {
    const auto args = service::ParseRollupArgs(std::vector<std::string>(argv + 1, argv + argc));
    if (!args.error.empty()) {
        logger::StdErr(args.error);
        logger::StdErr("usage: orvane-rollup --hour \"YYYY-MM-DD HH:00:00\"");
        logger::Flush();
        return 2;
    }
    // Only the ClickHouse settings are used here, so the service's other required
    // settings (price and link keys) may be missing.
    const auto loaded = config::LoadServiceConfig(config::ProcessEnvironment());
    const auto now = std::chrono::system_clock::now();
    if (!service::HourIsComplete(args.hour, now, service::LocalUtcOffset(now))) {
        logger::StdErr("hour " + args.hour.Literal() + " has not ended yet; its rows are still arriving");
        logger::Flush();
        return 1;
    }
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(
        io, service::RollUpOneHour(service::RollupConnectOptions(loaded.config), args.hour),
        boost::asio::use_future);
    io.run();
    const bool ok = done.get();
    logger::Flush();
    return ok ? 0 : 1;
}
