#include "ssp/rollup/rollup_tool.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "ssp/config/service_config.h"
#include "ssp/logger/logger.h"
#include "ssp/redisClient/redis_client.h"
#include "ssp/rollup/rollup.h"
#include "ssp/rollup/rollup_tool_args.h"

namespace rollup {

int RunRollupTool(const std::vector<std::string>& arguments) {
    const auto args = ParseRollupArgs(arguments);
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
    if (!HourIsComplete(args.hour, now, LocalUtcOffset(now))) {
        logger::StdErr("hour " + args.hour.Literal() + " has not ended yet; its rows are still arriving");
        logger::Flush();
        return 1;
    }
    // The same lease as the service's roll-up job: never alongside a running one.
    RollupLease lease = FleetLease(std::make_shared<redisClient::Pool>(redisClient::SettingsFrom(loaded.config)));
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(io, RollUpOneHour(RollupConnectOptions(loaded.config), args.hour, lease,
                                                    loaded.config.ClickhouseCluster),
                                      boost::asio::use_future);
    io.run();
    bool ok = done.get();
    if (lease.last_take() == RollupLease::Take::kBusy) {
        logger::StdErr("another instance is rolling up; try again later");
        ok = false;
    }
    logger::Flush();
    return ok ? 0 : 1;
}

}  // namespace rollup
