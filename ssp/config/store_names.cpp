/*
 * Builds the wording for store errors: the name functions turn the configuration into a label,
 * which can be passed to CannotReach with the client's error.
 */
#include "ssp/config/store_names.h"

namespace config {

std::string RedisName(const ServiceConfig& config) {
    // A non-empty Sentinel list wins: RedisAddr is then left out, even if set.
    if (config.RedisSentinels.empty()) {
        return "Redis at " + config.RedisAddr + " (ORVANE_REDIS_ADDR)";
    }
    std::string sentinels;
    for (const auto& s : config.RedisSentinels) {
        sentinels += (sentinels.empty() ? "" : ",") + s;
    }
    return "Redis '" + config.RedisMaster + "' through the Sentinels " + sentinels +
           " (ORVANE_REDIS_SENTINELS)";
}

std::string ClickhouseName(const ServiceConfig& config) {
    return "ClickHouse at " + config.ClickhouseAddr + " (ORVANE_CLICKHOUSE_ADDR)";
}

std::string CannotReach(std::string_view name, std::string_view address, std::string_view error) {
    const std::string own_prefix = "clickhouse " + std::string(address) + ": ";
    // Only the local view shrinks; the caller's text stays whole.
    if (error.starts_with(own_prefix)) {
        error.remove_prefix(own_prefix.size());
    }
    return "cannot reach " + std::string(name) + ": " + std::string(error);
}

}  // namespace config
