/*
 * Checks the two parsers on fixed text with worked numbers, then reads the running process's own
 * /proc and holds the results only to loose bounds, since the true values vary.
 */
#include "ssp/metrics/process_stats.h"

#include <gtest/gtest.h>

#include <ctime>

namespace metrics {
namespace {

TEST(ProcessStats, ParsesStatLineWithAwkwardCommandName) {
    // Fields 3..24 after a command name holding spaces and a ')'.
    const std::string stat =
        "4242 (orvane ssp) x) S 1 4242 4242 0 -1 4194560 500 0 0 0 250 150 0 0 20 0 9 0 "
        "12000 104857600 2560 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 1 0 0 0 0 0\n";
    // CPU is (250 + 150) / 100 = 4 s, and the start is 12000 / 100 = 120 s after boot.
    const auto s = ParseProcStat(stat, 1'700'000'000, 100, 4096);
    ASSERT_TRUE(s);
    EXPECT_DOUBLE_EQ(s->cpu_seconds, 4.0);
    EXPECT_DOUBLE_EQ(s->start_time_seconds, 1'700'000'120.0);
    EXPECT_EQ(s->virtual_bytes, 104857600u);
    EXPECT_EQ(s->resident_bytes, 2560u * 4096u);
}

TEST(ProcessStats, RefusesWhatIsNotAStatLine) {
    // In turn: no text, no ')', too few fields, and letters where numbers belong.
    for (std::string_view bad :
         {"", "4242 no parenthesis", "1 (x) S 1 2 3", "1 (x) S a b c d e f g h i j k l m n o p q r s t"}) {
        EXPECT_FALSE(ParseProcStat(bad, 0, 100, 4096)) << bad;
    }
}

TEST(ProcessStats, FindsBootTime) {
    EXPECT_EQ(ParseBootTime("cpu  1 2 3\nintr 5\nbtime 1765780000\nprocesses 9\n"), 1765780000u);
    EXPECT_EQ(ParseBootTime("cpu 1\n"), std::nullopt);
}

TEST(ProcessStats, ReadsThisProcess) {
    const ProcessStats s = ReadProcessStats();
    EXPECT_GT(s.resident_bytes, 0u);
    EXPECT_GE(s.open_fds, 3u);
    EXPECT_GE(s.max_fds, s.open_fds);
    // The upper bound leaves a second of slack; the lower one expects the test process to be under
    // an hour old.
    const double now = static_cast<double>(std::time(nullptr));
    EXPECT_LE(s.start_time_seconds, now + 1);
    EXPECT_GT(s.start_time_seconds, now - 3600);
}

}  // namespace
}  // namespace metrics
