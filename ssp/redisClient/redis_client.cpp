/*
 * Serves text keys from Redis through one process-wide client and the pool installed in it. Get,
 * Set and Ping each take a copy of the pool pointer, send one command through it and turn the
 * reply into a value or an error code. Initialize builds a pool, probes it with a blocking PING,
 * then swaps it into the shared client and retires the previous one. That swap and the retired
 * list have no lock, so it must finish before other threads use the client.
 */
#include "ssp/redisClient/redis_client.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>
#include <mutex>
#include <vector>

#include "ssp/logger/logger.h"
#include "ssp/redisClient/command.h"

namespace redisClient {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

RedisClient client;

// Pools replaced by a later Initialize. They are idle and stay so; keeping them
// means no pool is ever torn down while one of its commands may still be finishing.
std::vector<std::shared_ptr<Pool>>& Retired() {
    static std::vector<std::shared_ptr<Pool>> retired;
    return retired;
}

// Names where the client went, never its credentials.
std::string DescribeFailure(const Settings& settings, const error_code& ec) {
    // Sentinels take precedence over the fixed address, as in the pool. Sentinels a:1 and b:2 with
    // master m give "primary m of sentinels a:1,b:2: " and the error text.
    if (!settings.sentinels.empty()) {
        std::string sentinels;
        for (const auto& s : settings.sentinels) {
            sentinels += (sentinels.empty() ? "" : ",") + s;
        }
        return "primary " + settings.master + " of sentinels " + sentinels + ": " + ec.message();
    }
    return "dial tcp " + settings.address + ": " + ec.message();
}

}  // namespace

asio::awaitable<boost::system::result<std::string>> RedisClient::Get(std::string key) {
    // The local copy keeps the pool alive across the suspension, even if the member is reassigned
    // meanwhile.
    auto pool = c;
    if (!pool) {
        co_return Errc::kNotInitialized;
    }
    std::vector<std::string> args{"GET", std::move(key)};
    auto reply = co_await pool->Run(std::move(args));
    if (!reply) {
        co_return reply.error();
    }
    // An absent key is a successful reply of kind kNil, so it has to be turned into an error here.
    if (reply->kind == Reply::Kind::kNil) {
        co_return Errc::kNil;
    }
    if (reply->kind != Reply::Kind::kString) {
        co_return Errc::kUnexpectedReply;
    }
    co_return std::move(reply->text);
}

asio::awaitable<error_code> RedisClient::Set(std::string key, std::string text,
                                             std::chrono::nanoseconds expiration) {
    auto pool = c;
    if (!pool) {
        co_return Errc::kNotInitialized;
    }
    // The pool reports an error reply as a failure, so whatever else comes back counts as stored.
    auto reply = co_await pool->Run(SetCommand(key, text, expiration));
    if (!reply) {
        co_return reply.error();
    }
    co_return error_code{};
}

asio::awaitable<error_code> RedisClient::Ping() {
    auto pool = c;
    if (!pool) {
        co_return Errc::kNotInitialized;
    }
    std::vector<std::string> args{"PING"};
    auto reply = co_await pool->Run(std::move(args));
    co_return reply ? error_code{} : reply.error();
}

Settings SettingsFrom(const config::ServiceConfig& config) {
    Settings settings;
    settings.address = config.RedisAddr;
    settings.database = config.RedisDb;
    settings.sentinels = config.RedisSentinels;
    settings.master = config.RedisMaster;
    settings.user = config.RedisUser;
    settings.password = config.RedisPassword;
    settings.sentinel_password = config.RedisSentinelPassword;
    // A few connections per core cover the store's short commands.
    settings.pool_size = std::max(4u, 4 * std::thread::hardware_concurrency());
    return settings;
}

error_code PingNow(RedisClient& target) {
    auto pool = target.c;
    if (!pool) {
        return Errc::kNotInitialized;
    }
    // The coroutine runs on the pool's thread while the caller blocks, so calling this from that
    // thread would deadlock. Capturing target by reference is sound because get() waits for the
    // coroutine to end.
    auto future = asio::co_spawn(
        pool->executor(), [&target]() -> asio::awaitable<error_code> { co_return co_await target.Ping(); },
        asio::use_future);
    return future.get();
}

RedisClient& Initialize(const Settings& settings) {
    auto pool = std::make_shared<Pool>(settings);
    RedisClient probe;
    // A temporary client carries the PING, so the shared one keeps its old pool until the probe is
    // over.
    probe.c = pool;
    if (auto ec = PingNow(probe)) {
        SSP_LOG("Unable to connect to redis " + DescribeFailure(settings, ec));
    }
    // The new pool is installed even when the PING failed, which lets later commands connect once
    // the server is up.
    if (client.c) {
        client.c->CloseIdle();
        Retired().push_back(std::move(client.c));
    }
    client.c = std::move(pool);
    return client;
}

RedisClient& Initialize() { return Initialize(SettingsFrom(config::Current())); }

}  // namespace redisClient
