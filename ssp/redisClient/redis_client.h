#pragma once
// The key-value store client: JSON values under text keys, in a Redis server.
// Safe for concurrent use from coroutines on any executor.

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "ssp/config/service_config.h"
#include "ssp/redisClient/errors.h"
#include "ssp/redisClient/json_value.h"
#include "ssp/redisClient/pool.h"

namespace redisClient {

class RedisClient {
  public:
    RedisClient() = default;
    /// A client with a pool of its own (tests, tools); the service shares the one of Initialize.
    explicit RedisClient(const Settings& settings) : c(std::make_shared<Pool>(settings)) {}

    /// GET key, decoded as JSON into `dest`. An absent key fails with "redis: nil"
    /// and leaves `dest` untouched; so does a value of another JSON shape.
    template <class T>
    boost::asio::awaitable<boost::system::error_code> GetKey(std::string key, T& dest) {
        auto text = co_await Get(std::move(key));
        if (!text) {
            co_return text.error();
        }
        co_return DecodeJson(*text, dest);
    }

    /// SET key to the JSON text of `value`; see SetCommand for how the expiration goes.
    template <class T>
    boost::asio::awaitable<boost::system::error_code> SetKey(std::string key, const T& value,
                                                             std::chrono::nanoseconds expiration) {
        std::string json;
        if (auto ec = EncodeJson(value, json)) {
            co_return ec;
        }
        co_return co_await Set(std::move(key), std::move(json), expiration);
    }

    /// The stored text of `key` as it is.
    boost::asio::awaitable<boost::system::result<std::string>> Get(std::string key);
    boost::asio::awaitable<boost::system::error_code> Set(std::string key, std::string text,
                                                          std::chrono::nanoseconds expiration);
    boost::asio::awaitable<boost::system::error_code> Ping();

    /// The connection pool (empty until Initialize installs one).
    std::shared_ptr<Pool> c;
};

/// Store settings from the deployment settings (address and database).
Settings SettingsFrom(const config::ServiceConfig& config);

/// Installs a new pool in the process-wide client and returns that client. Sends
/// PING; on failure logs "Unable to connect to redis " and the error, and goes on.
/// Call during start-up only, before the client is in use.
RedisClient& Initialize(const Settings& settings);
/// Initialize with the settings of config::Current().
RedisClient& Initialize();

/// Blocking PING for start-up (bounded by the connect and command limits).
boost::system::error_code PingNow(RedisClient& client);

}  // namespace redisClient
