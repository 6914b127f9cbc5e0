/*
 * Runs a table of millisecond counts through DurationText and compares the texts exactly, covering
 * zero, both signs, unit boundaries and trimmed fractions.
 */
#include "ssp/curl/duration_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace curl {
namespace {

TEST(DurationText, WritesTheLargestUnitsFirst) {
    // 999 and 1000 straddle the switch from milliseconds to seconds; the minimum has no positive
    // counterpart in 64 bits.
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "0s"},           {1, "1ms"},
        {300, "300ms"},      {-300, "-300ms"},
        {999, "999ms"},      {1000, "1s"},
        {1500, "1.5s"},      {1250, "1.25s"},
        {60000, "1m0s"},     {90500, "1m30.5s"},
        {3600000, "1h0m0s"}, {7200250, "2h0m0.25s"},
        {-1500, "-1.5s"},    {std::numeric_limits<std::int64_t>::min(), "-2562047788015h12m55.808s"},
    };
    for (const auto& [ms, text] : cases) {
        EXPECT_EQ(DurationText(ms), text) << ms;
    }
}

}  // namespace
}  // namespace curl
