#include "ssp-main/dependency_probe.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

#include "ssp/metrics/metrics.h"
#include "ssp/metrics/readiness.h"

namespace service {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// One ClickHouse ping on `connection`, opening it first when needed. Counts the
// outcome; a failure closes the connection for the next round to reopen.
asio::awaitable<void> ProbeClickHouse(std::unique_ptr<clickConnect::Connection>& connection,
                                      const clickConnect::ConnectOptions& options) {
    const auto started = Clock::now();
    if (!connection || !connection->is_open()) {
        auto [opened, status] = co_await clickConnect::Connection::Open(options);
        if (!status.ok() || !opened) {
            connection.reset();
            metrics::CountDependencyCall(metrics::Dependency::kClickHouse, false, Clock::now() - started);
            co_return;
        }
        connection = std::move(opened);
    }
    const auto pinged = Clock::now();
    const auto status = co_await connection->Ping();
    const auto done = Clock::now();
    metrics::CountDependencyCall(metrics::Dependency::kClickHouse, status.ok(), done - pinged);
    if (status.ok()) {
        metrics::GlobalReadiness().MarkAnswered(metrics::Dependency::kClickHouse, done);
    } else {
        connection.reset();
    }
}

asio::awaitable<void> ClickHouseLoop(clickConnect::ConnectOptions options, ProbeSettings settings) {
    options.connect_timeout = settings.limit;
    options.operation_timeout = settings.limit;
    std::unique_ptr<clickConnect::Connection> connection;
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        co_await ProbeClickHouse(connection, options);
        timer.expires_after(settings.interval);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

asio::awaitable<void> RedisLoop(redisClient::RedisClient& redis, ProbeSettings settings) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    for (;;) {
        // The Redis client counts its own calls and marks Redis as answering.
        co_await redis.Ping();
        timer.expires_after(settings.interval);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

}  // namespace

asio::awaitable<void> ProbeDependencies(redisClient::RedisClient& redis,
                                        clickConnect::ConnectOptions clickhouse, ProbeSettings settings) {
    // Apart, so that one hanging server does not make the other look stale.
    using namespace asio::experimental::awaitable_operators;
    co_await (RedisLoop(redis, settings) && ClickHouseLoop(std::move(clickhouse), settings));
}

}  // namespace service
