#include "ssp/ad/call_limit.h"

#include <gtest/gtest.h>

#include <limits>

namespace ad {
namespace {

using namespace std::chrono_literals;

TEST(CallLimit, TmaxWithinTheCeiling) {
    constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
    const struct {
        std::int64_t tmax, tmax_max, limit;
    } cases[] = {
        {300, 3000, 300},       // a normal value stands
        {1, 3000, 1},           // so does the smallest
        {3000, 3000, 3000},     // the ceiling itself
        {3001, 3000, 3000},     // above it: the ceiling
        {600'000, 3000, 3000},  // ten minutes
        {kMax, 3000, 3000},
        {-1, 3000, 3000},  // negative: no limit asked, the ceiling given
        {std::numeric_limits<std::int64_t>::min(), 3000, 3000},
        {0, 3000, 3000},  // validation refuses it; were it to pass, still bounded
        {300, 1, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CallLimit(c.tmax, c.tmax_max), c.limit) << c.tmax << " within " << c.tmax_max;
    }
}

TEST(CallLimit, AfterBiddersIsAQuarterUpTo250Ms) {
    EXPECT_EQ(AfterBidders(5000ms), Clock::duration(250ms));
    EXPECT_EQ(AfterBidders(1000ms), Clock::duration(250ms));
    EXPECT_EQ(AfterBidders(400ms), Clock::duration(100ms));
    EXPECT_EQ(AfterBidders(1ms), Clock::duration(250us));
}

TEST(CallLimit, LimitWithinWhatIsLeft) {
    const Clock::time_point end = Clock::time_point() + 10s;
    const struct {
        Clock::duration before_end;
        std::int64_t limit, within;
    } cases[] = {
        {5s, 300, 300},      // plenty left
        {250ms, 300, 250},   // less left than the limit
        {1500us, 300, 1},    // whole milliseconds
        {999us, 300, 0},     // under one: not made
        {0s, 300, 0},        // at the end
        {-1s, 300, 0},       // past it
        {300ms, 300, 300},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LimitWithin(c.limit, end - c.before_end, end), c.within)
            << std::chrono::duration_cast<std::chrono::microseconds>(c.before_end).count() << " us left";
    }
}

}  // namespace
}  // namespace ad
