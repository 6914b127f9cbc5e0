#pragma once
// Keeps a winning VAST creative's document for the player's later fetch.

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <string>

#include "ssp/redisClient/redis_client.h"

namespace vastxml {

/// Classifies and reads `markup`, then stores the resulting `VastTypes` under `key` for
/// 60 seconds, whether or not a record was read. A failed store is logged to the service
/// log and returned.
boost::asio::awaitable<boost::system::error_code> SaveVastXml(std::string markup, std::string key,
                                         redisClient::RedisClient& client);

}  // namespace vastxml
