#pragma once
// How the tools name the Redis and the ClickHouse they use, with the setting that
// chose it, so a message about one that cannot be reached says where to look.

#include <string>
#include <string_view>

#include "ssp/config/service_config.h"

namespace config {

/// "Redis at localhost:6379 (ORVANE_REDIS_ADDR)", or with Sentinels
/// "Redis 'name' through the Sentinels a:1,b:2 (ORVANE_REDIS_SENTINELS)".
std::string RedisName(const ServiceConfig& config);

/// "ClickHouse at 127.0.0.1:9000 (ORVANE_CLICKHOUSE_ADDR)".
std::string ClickhouseName(const ServiceConfig& config);

/// "cannot reach <name>: <error>"; a leading "clickhouse <address>: " of the
/// ClickHouse client's own messages is left out, as the name says it already.
std::string CannotReach(std::string_view name, std::string_view address, std::string_view error);

}  // namespace config
