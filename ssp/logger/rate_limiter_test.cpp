#include "ssp/logger/rate_limiter.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr const char* kFile = "ssp-main/notice_handlers.cpp";
constexpr const char* kOther = "ssp-main/vast_handlers.cpp";

using Counts = std::map<std::string, std::uint64_t>;

Counts Reported(logger::RateLimiter& limiter, std::int64_t now, bool* more = nullptr) {
    Counts c;
    const bool m = limiter.Report(now, [&](std::string_view kind, std::uint64_t n) { c[std::string(kind)] += n; });
    if (more != nullptr) {
        *more = m;
    }
    return c;
}

// The clock is the caller's: each step says at which second how many lines of
// which statement come, and how many of them may pass.
TEST(RateLimiter, EachKindHasItsRateInEachSecond) {
    struct Step {
        std::int64_t second;
        const char* file;
        int line;
        int lines;
        int passing;
    };
    const Step steps[] = {
        {100, kFile, 54, 3, 3},    // within the rate
        {100, kFile, 54, 5, 2},    // the rest of second 100's five
        {100, kFile, 60, 5, 5},    // another line of the same file is another kind
        {100, kOther, 54, 5, 5},   // and so is the same line of another file
        {101, kFile, 54, 7, 5},    // a new second, a new allowance
        {105, kFile, 54, 1, 1},
    };
    logger::RateLimiter limiter(5);
    for (const Step& s : steps) {
        int passed = 0;
        for (int i = 0; i < s.lines; ++i) {
            passed += limiter.Admit(s.file, s.line, s.second) ? 1 : 0;
        }
        EXPECT_EQ(passed, s.passing) << s.file << ":" << s.line << " at " << s.second;
    }
    Counts totals;
    limiter.Totals([&](std::string_view kind, std::uint64_t n) { totals[std::string(kind)] += n; });
    EXPECT_EQ(totals, (Counts{{"notice_handlers.cpp:54", 5}}));
}

TEST(RateLimiter, DropsAreReportedOnceASecondAndOnlyOnce) {
    logger::RateLimiter limiter(1);
    bool more = true;
    EXPECT_EQ(Reported(limiter, 10, &more), Counts{});
    EXPECT_FALSE(more);
    for (int i = 0; i < 4; ++i) {
        limiter.Admit(kFile, 54, 10);
        limiter.Admit(kOther, 7, 10);
    }
    EXPECT_EQ(Reported(limiter, 10), (Counts{{"notice_handlers.cpp:54", 3}, {"vast_handlers.cpp:7", 3}}));
    limiter.Admit(kFile, 54, 10);
    // Within the same second the new drop waits for the next report.
    EXPECT_EQ(Reported(limiter, 10, &more), Counts{});
    EXPECT_TRUE(more);
    EXPECT_EQ(Reported(limiter, 11, &more), (Counts{{"notice_handlers.cpp:54", 1}}));
    EXPECT_FALSE(more);
    EXPECT_EQ(Reported(limiter, 12), Counts{});
}

TEST(RateLimiter, NoRateLetsEverythingPass) {
    logger::RateLimiter limiter(0);
    for (int i = 0; i < 10000; ++i) {
        ASSERT_TRUE(limiter.Admit(kFile, 54, 1));
    }
    EXPECT_EQ(Reported(limiter, 2), Counts{});
}

// Threads at once, one second: exactly the rate passes, and every line that did
// not is counted.
TEST(RateLimiter, ThreadsAtOnceShareTheRate) {
    logger::RateLimiter limiter(1000);
    constexpr int kThreads = 4;
    constexpr int kLines = 5000;
    std::vector<int> passed(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) {
                passed[static_cast<std::size_t>(t)] += limiter.Admit(kFile, 54, 7) ? 1 : 0;
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    int all = 0;
    for (int p : passed) {
        all += p;
    }
    EXPECT_EQ(all, 1000);
    EXPECT_EQ(Reported(limiter, 8), (Counts{{"notice_handlers.cpp:54", kThreads * kLines - 1000}}));
}

}  // namespace
