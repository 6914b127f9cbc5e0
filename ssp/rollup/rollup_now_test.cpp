#include "ssp/rollup/rollup_now.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <stdexcept>
#include <vector>

#include "ssp/logger/logger.h"

namespace rollup {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A run that takes a while (on the io_context's clock) and then answers `result`.
std::function<asio::awaitable<NowResult>()> SlowRun(int& started, NowResult result) {
    // A lambda coroutine reads its captures through the closure object, so the returned
    // std::function must live until the run it started has finished.
    return [&started, result]() -> asio::awaitable<NowResult> {
        ++started;
        asio::steady_timer timer(co_await asio::this_coro::executor, 50ms);
        co_await timer.async_wait(asio::use_awaitable);
        co_return result;
    };
}

TEST(OneRunAtATime, ASecondStartWhileARunIsUnderWayDoesNotRun) {
    OneRunAtATime gate;
    int started = 0;
    std::vector<NowResult> results;
    asio::io_context io;
    auto keep = [&](std::exception_ptr e, NowResult r) {
        ASSERT_FALSE(e);
        results.push_back(r);
    };
    // The first start is suspended on its 50ms timer when the second arrives. The second is
    // refused at once and so finishes first, which is why kRunning leads the expected results.
    asio::co_spawn(io, gate.Start(SlowRun(started, NowResult::kRolledUp)), keep);
    asio::co_spawn(io, gate.Start(SlowRun(started, NowResult::kRolledUp)), keep);
    io.run();
    EXPECT_EQ(started, 1);
    EXPECT_EQ(results, (std::vector<NowResult>{NowResult::kRunning, NowResult::kRolledUp}));

    // Once it ended, the next start runs again, also after a run that threw.
    io.restart();
    // This run throws without touching `started`, so the final count of 2 comes from the two slow
    // runs that were let through.
    asio::co_spawn(io, gate.Start([]() -> asio::awaitable<NowResult> { throw std::runtime_error("lost"); }),
                   [](std::exception_ptr e, NowResult) { EXPECT_TRUE(e); });
    io.run();
    io.restart();
    asio::co_spawn(io, gate.Start(SlowRun(started, NowResult::kOtherInstance)), keep);
    io.run();
    EXPECT_EQ(started, 2);
    EXPECT_EQ(results.back(), NowResult::kOtherInstance);
}

TEST(RollUpNow, OffOrRowsStillQueuedRunNothing) {
    std::string out;
    // The sink writes to the local `out`, so it is flushed and then replaced before the test ends.
    logger::SetSinkForTesting([&](logger::Output o, std::string_view line) {
        if (o == logger::Output::kStdOut) {
            out += line;
        }
    });
    int flush_waits = 0;
    NowSettings settings;
    settings.options.address = "127.0.0.1:1";
    settings.flushed = [&](std::chrono::system_clock::time_point) -> asio::awaitable<bool> {
        ++flush_waits;
        co_return false;
    };
    const struct {
        bool enabled;
        NowResult result;
        int flush_waits;
    } cases[] = {{false, NowResult::kOff, 0}, {true, NowResult::kFailed, 1}};
    for (const auto& c : cases) {
        settings.enabled = c.enabled;
        // The callback counts through a reference, so the counter starts again for each case.
        flush_waits = 0;
        asio::io_context io;
        auto done = asio::co_spawn(io, RollUpNow(settings), asio::use_future);
        io.run();
        EXPECT_EQ(done.get(), c.result);
        EXPECT_EQ(flush_waits, c.flush_waits);
    }
    logger::Flush();
    logger::SetSinkForTesting({});
    // Like the hourly job, a run never starts over rows still queued for writing.
    EXPECT_EQ(out, "cron skipped: statistics rows of the past hour are still being written\n");
    EXPECT_EQ(AnswerOf(NowResult::kRunning).status, 409u);
    EXPECT_EQ(AnswerOf(NowResult::kOtherInstance).text, "another instance is rolling up\n");
}

}  // namespace
}  // namespace rollup
