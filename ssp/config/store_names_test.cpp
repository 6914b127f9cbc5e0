/*
 * Pins the exact wording, so a changed label, separator or setting name fails here.
 */
#include "ssp/config/store_names.h"

#include <gtest/gtest.h>

namespace {

TEST(StoreNames, NameTheSettingThatChoseTheServer) {
    config::ServiceConfig c;
    // A default config has no Sentinels, so this takes the address branch and pins the default
    // addresses too.
    EXPECT_EQ(config::RedisName(c), "Redis at localhost:6379 (ORVANE_REDIS_ADDR)");
    EXPECT_EQ(config::ClickhouseName(c), "ClickHouse at 127.0.0.1:9000 (ORVANE_CLICKHOUSE_ADDR)");
    // RedisAddr keeps its default, which shows that Sentinels take precedence.
    c.RedisSentinels = {"10.0.0.1:26379", "10.0.0.2:26379"};
    c.RedisMaster = "orvane";
    EXPECT_EQ(config::RedisName(c),
              "Redis 'orvane' through the Sentinels 10.0.0.1:26379,10.0.0.2:26379 (ORVANE_REDIS_SENTINELS)");
}

TEST(StoreNames, CannotReach) {
    struct Case {
        std::string_view error;
        std::string_view want;
    };
    // For h:1 the prefix is 16 characters, "clickhouse h:1: ", and the rest stays; an empty error
    // still leaves the closing ": ".
    const Case cases[] = {
        {"Connection refused", "cannot reach ClickHouse at h:1 (X): Connection refused"},
        {"clickhouse h:1: connect: Connection refused",
         "cannot reach ClickHouse at h:1 (X): connect: Connection refused"},
        // another address's prefix is not this one's, and stays
        {"clickhouse h:2: connect: timed out",
         "cannot reach ClickHouse at h:1 (X): clickhouse h:2: connect: timed out"},
        {"", "cannot reach ClickHouse at h:1 (X): "},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(config::CannotReach("ClickHouse at h:1 (X)", "h:1", c.error), c.want) << c.error;
    }
}

}  // namespace
