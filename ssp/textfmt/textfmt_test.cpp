#include "ssp/textfmt/textfmt.h"
#include "ssp/textfmt/local_time.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

TEST(FormatDouble, ShortestDigitsPlainOrExponent) {
    const struct {
        double in;
        const char* out;
    } cases[] = {
        {0, "0"},
        {1, "1"},
        {-2.5, "-2.5"},
        {0.05, "0.05"},
        {0.0001, "0.0001"},
        {5e-05, "5e-05"},
        {123456, "123456"},
        {999999.5, "999999.5"},
        {1e6, "1e+06"},
        {1.5e6, "1.5e+06"},
        {1234567, "1.234567e+06"},
        {1e21, "1e+21"},
        {1e-7, "1e-07"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {0.1 + 0.2, "0.30000000000000004"},
        {std::numeric_limits<double>::infinity(), "+Inf"},
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    };
    for (const auto& c : cases) {
        // Comparing text rather than numbers lets the NaN row pass, since NaN never equals itself.
        EXPECT_EQ(textfmt::FormatDouble(c.in), c.out) << c.out;
    }
}

// Each thread keeps the last second's breakdown: asking for another second,
// earlier or later, gives that second's time, as localtime_r does.
TEST(LocalTime, AsTheCLibraryGivesIt) {
    const std::time_t seconds[] = {0, 1, 1, 59, 60, 3599, 3600, 86399, 86400, 1700000000, 1, 1700000000, 2000000000};
    for (const std::time_t t : seconds) {
        std::tm want{};
        localtime_r(&t, &want);
        const std::tm got = textfmt::LocalTime(t);
        EXPECT_EQ(got.tm_year, want.tm_year) << t;
        EXPECT_EQ(got.tm_yday, want.tm_yday) << t;
        EXPECT_EQ(got.tm_hour, want.tm_hour) << t;
        EXPECT_EQ(got.tm_min, want.tm_min) << t;
        EXPECT_EQ(got.tm_sec, want.tm_sec) << t;
        EXPECT_EQ(got.tm_isdst, want.tm_isdst) << t;
    }
}

}  // namespace
