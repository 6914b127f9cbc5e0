#include "ssp/logger/logger.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "ssp/logger/line_writer.h"

namespace {

struct Captured {
    logger::Output out;
    std::string line;
};

class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override {
        logger::SetSinkForTesting([this](logger::Output o, std::string_view l) {
            std::lock_guard lock(mu_);
            lines_.push_back({o, std::string(l)});
        });
    }
    void TearDown() override { logger::SetSinkForTesting({}); }
    std::mutex mu_;  // the summaries come from the writer threads
    std::vector<Captured> lines_;
};

TEST_F(LoggerTest, LayoutsOfTheThreeOutputs) {
    SSP_LOG("Server started at", std::string("https://x:8979"), 42, 0.5, true);
    logger::StdErr("started");
    logger::Out("Req", 7u, "done");
    ASSERT_EQ(lines_.size(), 3u);
    EXPECT_EQ(lines_[0].out, logger::Output::kServiceLog);
    EXPECT_TRUE(std::regex_match(
        lines_[0].line,
        std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d logger_test\.cpp:\d+: Server started at https://x:8979 42 0\.5 true\n)")))
        << lines_[0].line;
    EXPECT_TRUE(std::regex_match(lines_[1].line, std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d started\n)")))
        << lines_[1].line;
    EXPECT_EQ(lines_[2].line, "Req 7 done\n");
}

// Whatever a value holds, every output gets one entry of one line: the values
// escaped and cut, the separators and the ending line feed as they are.
TEST_F(LoggerTest, ValuesAreEscapedAndCutOnEveryOutput) {
    logger::SetLimits({.value_max = 16});
    const std::string key(40, 'k');
    SSP_LOG("zoneid", "12\n2024/01/01 00:00:00 x.cpp:1: \x1b[2J", key);
    logger::StdErr("key", std::string("a\r\n\0b", 5), std::string(1, '\xff'));
    logger::Out("zoneid", "12\n2024/01/01 00:00:00 x.cpp:1: \x1b[2J", key);
    logger::Traffic("Res", key + "\n");
    logger::SetLimits({});
    ASSERT_EQ(lines_.size(), 4u);
    const std::string cut = "zoneid 12\\n2024/01/01 00...[cut: 36 bytes] kkkkkkkkkkkkkkkk...[cut: 40 bytes]\n";
    EXPECT_TRUE(lines_[0].line.ends_with(": " + cut)) << lines_[0].line;
    EXPECT_TRUE(lines_[1].line.ends_with(" key a\\r\\n\\x00b \\xff\n")) << lines_[1].line;
    EXPECT_EQ(lines_[2].line, cut);
    EXPECT_EQ(lines_[3].line, "Res " + key + "\\n\n");  // whole, only escaped
    for (const auto& l : lines_) {
        EXPECT_EQ(l.line.find('\n'), l.line.size() - 1) << l.line;
    }
}

// A statement past its rate: the rest of the second is dropped, counted, and
// summed up on its output by the output's writer.
TEST_F(LoggerTest, LinesPastTheRateAreDroppedCountedAndSummedUp) {
    auto dropped = [](std::string_view output, std::string_view kind) {
        std::uint64_t n = 0;
        logger::DroppedLines([&](std::string_view o, std::string_view k, std::uint64_t lines) {
            n += o == output && k == kind ? lines : 0;
        });
        return n;
    };
    logger::SetLimits({.stdout_rate = 3});
    const std::string kind = "logger_test.cpp:" + std::to_string(__LINE__ + 3);
    const std::uint64_t before = dropped("stdout", kind);
    for (int i = 0; i < 10; ++i) {
        logger::Out("flood", i);
    }
    logger::SetLimits({});
    // Four in a second may pass when the loop straddles a second.
    const std::size_t passed = [&] {
        std::lock_guard lock(mu_);
        return lines_.size();
    }();
    EXPECT_TRUE(passed >= 3 && passed <= 6) << passed;
    EXPECT_EQ(dropped("stdout", kind) - before, 10 - passed);
    std::uint64_t summed = 0;
    for (int i = 0; i < 300 && summed < 10 - passed; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        std::lock_guard lock(mu_);
        summed = 0;
        for (const auto& l : lines_) {
            const std::string start = "log: ";
            if (l.line.starts_with(start)) {
                EXPECT_EQ(l.out, logger::Output::kStdOut);
                EXPECT_TRUE(l.line.ends_with(" lines of " + kind + " dropped in the last second\n")) << l.line;
                summed += std::stoull(l.line.substr(start.size()));
            }
        }
    }
    EXPECT_EQ(summed, 10 - passed);
}

TEST(ServiceLogFile, AppendsAndReportsMissingDirectory) {
    auto dir = std::filesystem::temp_directory_path() / ("logger_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    std::string error;
    EXPECT_FALSE(logger::OpenServiceLog((dir / "missing" / "ssp.log").string(), error));
    EXPECT_NE(error.find("missing/ssp.log"), std::string::npos) << error;

    auto path = dir / "ssp.log";
    { std::ofstream(path) << "earlier\n"; }
    ASSERT_TRUE(logger::OpenServiceLog(path.string(), error)) << error;
    SSP_LOG("one");
    logger::Flush();
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_TRUE(std::regex_match(text.str(), std::regex(R"(earlier\n.* logger_test\.cpp:\d+: one\n)"))) << text.str();
    std::filesystem::remove_all(dir);
}

// More lines than one vectored write takes, into a pipe whose reader drains it
// in small pieces: every line arrives whole and in order.
TEST(LineWriter, ManyLinesArriveInOrder) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string want;
    std::string got;
    std::thread reader([&] {
        char buf[1000];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
            got.append(buf, static_cast<std::size_t>(n));
        }
    });
    {
        logger::LineWriter writer(fds[1], 16u << 20);
        for (int i = 0; i < 5000; ++i) {
            std::string line =
                "line " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 97), 'x') + "\n";
            want += line;
            writer.Write(std::move(line));
        }
        writer.Flush(5000);
    }
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_TRUE(got == want);
}

// Threads writing at once: every line arrives whole, and each thread's lines in
// the order that thread wrote them.
TEST(LineWriter, LinesOfManyThreadsArriveWholeAndInTheirThreadsOrder) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string got;
    std::thread reader([&] {
        char buf[4096];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
            got.append(buf, static_cast<std::size_t>(n));
        }
    });
    constexpr int kThreads = 4;
    constexpr int kLines = 3000;
    {
        logger::LineWriter writer(fds[1], 64u << 20);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&writer, t] {
                for (int i = 0; i < kLines; ++i) {
                    writer.Write("t" + std::to_string(t) + " " + std::to_string(i) + " " +
                                 std::string(static_cast<std::size_t>(i % 50), 'x') + "\n");
                }
            });
        }
        for (auto& th : threads) {
            th.join();
        }
        writer.Flush(5000);
    }
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    std::vector<int> next(kThreads, 0);
    std::istringstream lines(got);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        int t = -1;
        int i = -1;
        ASSERT_EQ(std::sscanf(line.c_str(), "t%d %d ", &t, &i), 2) << line;
        ASSERT_TRUE(t >= 0 && t < kThreads) << line;
        ASSERT_EQ(i, next[static_cast<std::size_t>(t)]) << line;
        ASSERT_EQ(line.size(), line.find(' ', line.find(' ') + 1) + 1 + static_cast<std::size_t>(i % 50)) << line;
        ++next[static_cast<std::size_t>(t)];
    }
    EXPECT_EQ(count, kThreads * kLines);
}

// An output nobody reads: once the limit is queued, lines are dropped and
// counted, and the count is written with the next line that is queued.
TEST(LineWriter, LinesBeyondTheLimitAreDroppedAndReported) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string line(1000, 'y');
    std::uint64_t dropped = 0;
    std::string got;
    {
        logger::LineWriter writer(fds[1], 200 * 1000);
        // The pipe takes about 64 KiB; the writer then waits in write while the
        // queue fills up.
        for (int i = 0; i < 1000; ++i) {
            writer.Write(line + "\n");
        }
        dropped = writer.DroppedTotal();
        std::thread reader([&] {
            char buf[4096];
            for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
                got.append(buf, static_cast<std::size_t>(n));
            }
        });
        writer.Flush(5000);
        writer.Write("after\n");
        writer.Flush(5000);
        ::close(fds[1]);
        reader.join();
    }
    ::close(fds[0]);
    EXPECT_GT(dropped, 0u);
    // The drops are reported with the batches that follow them: one report, or
    // several when the writer collected while lines were still being dropped.
    const std::string report_start = "diagnostics queue full: ";
    std::string rest;
    std::uint64_t reported = 0;
    for (std::size_t at = 0; at < got.size();) {
        const auto end = got.find('\n', at);
        ASSERT_NE(end, std::string::npos);
        const std::string_view entry(got.data() + at, end + 1 - at);
        if (entry.starts_with(report_start)) {
            reported += std::stoull(std::string(entry.substr(report_start.size())));
        } else {
            rest += entry;
        }
        at = end + 1;
    }
    EXPECT_EQ(reported, dropped);
    ASSERT_GE(rest.size(), 6u);
    // Besides the reports and the last line, only whole lines.
    EXPECT_EQ((rest.size() - 6) % 1001, 0u);
    EXPECT_EQ(rest.substr(rest.size() - 6), "after\n");
}

}  // namespace
