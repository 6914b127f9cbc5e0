#include "ssp/ad/ask_at_once.h"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <chrono>
#include <stdexcept>
#include <string>

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A call that answers `text` after `after`, and counts itself out when it ends.
asio::awaitable<std::string> Answer(std::string text, std::chrono::milliseconds after, int& running) {
    ++running;
    asio::steady_timer wait(co_await asio::this_coro::executor, after);
    co_await wait.async_wait(asio::as_tuple(asio::use_awaitable));
    --running;
    if (text == "throw") {
        throw std::runtime_error("call failed");
    }
    co_return text;
}

struct Outcome {
    std::vector<std::string> answers;
    std::string error;
    int running_at_end = -1;  // calls still running when the round came back
};

// Runs one round of calls answering after the given delays; `cut_after`, when
// set, cancels the round's caller from outside at that time.
Outcome RunRound(const std::vector<std::pair<std::string, int>>& calls,
                 std::optional<std::chrono::milliseconds> cut_after = std::nullopt) {
    asio::io_context ctx;
    Outcome out;
    int running = 0;
    asio::cancellation_signal cut;
    asio::co_spawn(
        ctx,
        [&]() -> asio::awaitable<void> {
            std::vector<asio::awaitable<std::string>> round;
            for (const auto& [text, ms] : calls) {
                round.push_back(Answer(text, std::chrono::milliseconds(ms), running));
            }
            try {
                out.answers = co_await ad::AskAtOnce(std::move(round));
            } catch (const std::exception& e) {
                out.error = e.what();
            }
            out.running_at_end = running;
        },
        asio::bind_cancellation_slot(cut.slot(), asio::detached));
    asio::steady_timer cutter(ctx);
    if (cut_after) {
        cutter.expires_after(*cut_after);
        cutter.async_wait([&](boost::system::error_code ec) {
            if (!ec) {
                cut.emit(asio::cancellation_type::terminal);
            }
        });
    }
    ctx.run_for(5s);
    return out;
}

TEST(AskAtOnce, AnswersComeInTheOrderOfTheCallsWhateverOrderTheyEndIn) {
    const Outcome out = RunRound({{"slow", 40}, {"quick", 1}, {"middle", 20}, {"at once", 0}});
    EXPECT_EQ(out.error, "");
    EXPECT_EQ(out.answers, (std::vector<std::string>{"slow", "quick", "middle", "at once"}));
    EXPECT_EQ(out.running_at_end, 0);
}

TEST(AskAtOnce, AFailedCallIsRethrownOnlyOnceEveryCallHasEnded) {
    const Outcome out = RunRound({{"throw", 1}, {"late", 40}});
    EXPECT_EQ(out.error, "call failed");
    EXPECT_EQ(out.running_at_end, 0);
}

// A caller cut from outside gets an error, never answers of calls still running:
// reading those used to take an empty answer as a whole one.
TEST(AskAtOnce, ACallerCutFromOutsideNeverReadsTheAnswersOfCallsStillRunning) {
    const Outcome out = RunRound({{"quick", 1}, {"late", 60}}, 20ms);
    if (out.error.empty()) {
        EXPECT_EQ(out.answers, (std::vector<std::string>{"quick", "late"}));
        EXPECT_EQ(out.running_at_end, 0);
    } else {
        EXPECT_TRUE(out.answers.empty());
    }
}

}  // namespace
