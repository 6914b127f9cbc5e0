#include "ssp/rollup/rollup_tool.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "ssp/clickConnect/connection.h"
#include "ssp/config/service_config.h"
#include "ssp/config/store_names.h"
#include "ssp/logger/logger.h"
#include "ssp/redisClient/redis_client.h"
#include "ssp/rollup/rollup.h"
#include "ssp/rollup/rollup_tool_args.h"

namespace rollup {

namespace {

namespace asio = boost::asio;

// Whether Redis (for the lease) and ClickHouse both answer; each one that does not
// is named on standard error, with the setting that points at it. Asked before the
// run, so a missing one is reported as such and nothing is taken or sent.
asio::awaitable<bool> StoresAnswer(redisClient::Pool& store, const config::ServiceConfig& config,
                                   clickConnect::ConnectOptions options) {
    bool ok = true;
    std::vector<std::string> ping{"PING"};  // a named vector: g++ 12 fails on a braced list in co_await
    auto pong = co_await store.Run(std::move(ping));
    if (!pong) {
        logger::StdErr(
            config::CannotReach(config::RedisName(config), config.RedisAddr, pong.error().message()));
        ok = false;
    }
    auto opened = co_await clickConnect::Connection::Open(std::move(options));
    if (opened.first) {
        opened.first->Close();
    } else {
        logger::StdErr(
            config::CannotReach(config::ClickhouseName(config), config.ClickhouseAddr, opened.second.error));
        ok = false;
    }
    co_return ok;
}

}  // namespace

int RunRollupTool(const std::vector<std::string>& arguments) {
    const auto args = ParseRollupArgs(arguments);
    if (!args.error.empty()) {
        logger::StdErr(args.error);
        logger::StdErr("usage: orvane-rollup --hour \"YYYY-MM-DD HH:00:00\"");
        logger::Flush();
        return 2;
    }
    // Only the store settings are used here, so the service's other required
    // settings (price and link keys) may be missing.
    const auto loaded = config::LoadServiceConfig(config::ProcessEnvironment());
    const auto now = std::chrono::system_clock::now();
    if (!HourIsComplete(args.hour, now, LocalUtcOffset(now))) {
        logger::StdErr("hour " + args.hour.Literal() + " has not ended yet; its rows are still arriving");
        logger::Flush();
        return 1;
    }
    // The same lease as the service's roll-up job: never alongside a running one.
    auto store = std::make_shared<redisClient::Pool>(redisClient::SettingsFrom(loaded.config));
    RollupLease lease = FleetLease(store);
    const auto options = RollupConnectOptions(loaded.config);
    boost::asio::io_context io;
    auto done = boost::asio::co_spawn(
        io,
        [&]() -> asio::awaitable<bool> {
            if (!co_await StoresAnswer(*store, loaded.config, options)) {
                co_return false;
            }
            const bool ok =
                co_await RollUpOneHour(options, args.hour, lease, TargetOf(loaded.config));
            switch (lease.last_take()) {
                case RollupLease::Take::kBusy:
                    logger::StdErr("another instance is rolling up; try again later");
                    co_return false;
                case RollupLease::Take::kFailed:
                    logger::StdErr("the roll-up lease could not be taken from " +
                                   config::RedisName(loaded.config) +
                                   "; the lines on standard output say why");
                    co_return false;
                case RollupLease::Take::kHeld:
                    break;
            }
            if (!ok) {
                logger::StdErr("the roll-up of " + args.hour.Literal() +
                               " failed; the lines on standard output say why");
            }
            co_return ok;
        },
        boost::asio::use_future);
    io.run();
    const bool ok = done.get();
    logger::Flush();
    return ok ? 0 : 1;
}

}  // namespace rollup
