#pragma once
// Keeps a winning VAST creative's document for the player's later fetch.

#include <boost/asio/awaitable.hpp>
#include <string>

#include "ssp/redisClient/redis_client.h"

namespace vastxml {

/// Classifies and reads `markup`, then stores the resulting `VastTypes` under `key` for
/// 60 seconds, whether or not a record was read. A failed store is logged to the service
/// log; nothing else is reported. Runs as a task of its own that nobody waits for.
boost::asio::awaitable<void> SaveVastXml(std::string markup, std::string key,
                                         redisClient::RedisClient& client);

}  // namespace vastxml
