/*
 * Runs Failing over a table of answer ages against a fixed clock, so no case depends on real time.
 */
#include "ssp/metrics/readiness.h"

#include <gtest/gtest.h>

namespace metrics {
namespace {

using namespace std::chrono_literals;
using Clock = Readiness::Clock;

TEST(Readiness, NamesEveryDependencyNotAnsweredLately) {
    // Far enough from the clock's zero that even the 10 s age gives a positive tick count.
    const Clock::time_point now = Clock::time_point(1000s);
    struct Case {
        std::optional<Clock::duration> redis_age, clickhouse_age;
        std::string failing;
    };
    const Case cases[] = {
        {std::nullopt, std::nullopt, "redis, clickhouse"},
        {1s, std::nullopt, "clickhouse"},
        {1s, 2s, ""},
        {5s, 5s, ""},  // exactly at the limit still counts
        {6s, 1s, "redis"},
        {1s, 10s, "clickhouse"},
    };
    for (const Case& c : cases) {
        // A new object per case, so a dependency without an age has really never answered.
        Readiness r;
        if (c.redis_age) {
            r.MarkAnswered(Dependency::kRedis, now - *c.redis_age);
        }
        if (c.clickhouse_age) {
            r.MarkAnswered(Dependency::kClickHouse, now - *c.clickhouse_age);
        }
        EXPECT_EQ(r.Failing(now, 5s), c.failing);
    }
}

}  // namespace
}  // namespace metrics
