#pragma once
// Asks Redis and ClickHouse, once a second, whether they answer: the readiness
// check reads when each last did, and the metrics count the failures and round
// trips.

#include <boost/asio/awaitable.hpp>
#include <chrono>

#include "ssp/clickConnect/connection.h"
#include "ssp/redisClient/redis_client.h"

namespace service {

struct ProbeSettings {
    std::chrono::milliseconds interval{1000};
    /// Bound of each connect and ping (so a hanging server cannot stall the probe).
    std::chrono::milliseconds limit{2000};
};

/// Runs for ever on the calling executor.
boost::asio::awaitable<void> ProbeDependencies(redisClient::RedisClient& redis,
                                               clickConnect::ConnectOptions clickhouse,
                                               ProbeSettings settings);

}  // namespace service
