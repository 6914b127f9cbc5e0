/*
 * Drives the hourly job through two wake-ups on a scripted clock, with no database behind it. A
 * fake flush wait records the hour it is asked for and stops the loop on its second call, while
 * the connection goes to a local port where no server is expected. The recorded hours, captured
 * log lines and metrics then show how the run went.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <mutex>
#include <vector>

#include "ssp/rollup/rollup.h"
#include "ssp/logger/logger.h"
#include "ssp/metrics/metrics.h"
#include "ssp/metrics/samples.h"
#include "tests/support/run_for.h"

namespace rollup {
namespace {

namespace asio = boost::asio;
using namespace std::chrono;
using namespace std::chrono_literals;

// The job with a clock that jumps: start-up at 10:20, then straight past 11:00:05 and 12:00:05.
TEST(ExecuteCronJob, RunsAfterTheClockHourOnceRowsBeforeItAreWritten) {
    std::mutex mutex;
    std::string out;
    logger::SetSinkForTesting([&](logger::Output o, std::string_view line) {
        if (o == logger::Output::kStdOut) {
            std::lock_guard lock(mutex);
            out += line;
        }
    });
    const auto start = system_clock::time_point{sys_days{2024y / 3 / 5}.time_since_epoch() + 10h + 20min};
    // Successive clock readings: 10:20:00, 11:00:06 twice, then 12:00:06.
    std::vector<system_clock::time_point> times = {start, start + 40min + 6s, start + 40min + 6s,
                                                   start + 100min + 6s};
    std::size_t calls = 0;
    RollupClock clock;
    // The index is capped at 3, so every later reading stays at 12:00:06.
    clock.now = [&] { return times[std::min(calls++, times.size() - 1)]; };
    clock.utc_offset = [](system_clock::time_point) { return 0s; };

    std::vector<system_clock::time_point> waited_for;
    asio::io_context io;
    FlushWait flushed = [&](system_clock::time_point before) -> asio::awaitable<bool> {
        waited_for.push_back(before);
        if (waited_for.size() == 2) {
            io.stop();  // the second run is not needed
        }
        // The size is taken after the push, so the first call yields true and the second false.
        co_return waited_for.size() == 1;
    };
    clickConnect::ConnectOptions nowhere;
    nowhere.address = "127.0.0.1:1";
    nowhere.connect_timeout = 2s;
    // Without a store Acquire reports kHeld at once, so no lease server is needed.
    RollupLease lone;
    asio::co_spawn(io, executeCronJob(nowhere, clock, flushed, lone), [](std::exception_ptr) {});
    testsupport::RunFor(io, 10s);
    logger::Flush();
    // The sink refers to out and mutex on this stack, so it must be replaced before they go away.
    logger::SetSinkForTesting({});

    const auto day = sys_days{2024y / 3 / 5}.time_since_epoch();
    ASSERT_EQ(waited_for.size(), 2u);
    // The hour boundary is expected, 11:00:00, not the 11:00:06 reading.
    EXPECT_EQ(waited_for[0], system_clock::time_point{day + 11h});
    EXPECT_EQ(waited_for[1], system_clock::time_point{day + 12h});
    // The run itself: no server here, so it ends after the connection error.
    EXPECT_EQ(out.rfind("cron started\n", 0), 0u) << out;
    EXPECT_EQ(out.find("cron completed"), std::string::npos) << out;
    // Counted as a failed run; no hour was rolled up.
    const auto counts = metrics::ParseSamples(metrics::Scrape());
    EXPECT_GE(counts.at("orvane_rollup_runs_total"), 1);
    EXPECT_EQ(counts.at("orvane_rollup_failures_total"), counts.at("orvane_rollup_runs_total"));
    EXPECT_EQ(counts.at("orvane_rollup_last_hour_seconds"), 0);
}

}  // namespace
}  // namespace rollup
