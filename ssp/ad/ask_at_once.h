#pragma once
// Runs bidder calls side by side on the calling coroutine's executor.

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace ad {

/// Starts every call at once on the current executor and yields their answers in
/// the order of `calls` once the last one has finished. An exception of a call is
/// rethrown after all of them ended, so nothing outlives the caller's wait.
///
/// The calls run as coroutines of their own that nothing can cancel, so the
/// bidder client makes each exchange in the call's own coroutine, as it does for
/// calls made one after another.
template <class T>
boost::asio::awaitable<std::vector<T>> AskAtOnce(std::vector<boost::asio::awaitable<T>> calls) {
    namespace asio = boost::asio;
    if (calls.empty()) {
        co_return std::vector<T>();
    }
    // Every call stays on this executor (one loop thread), so the calls share the
    // loop's connection pool and nothing here needs a lock.
    const auto executor = co_await asio::this_coro::executor;
    struct Round {
        explicit Round(const asio::any_io_executor& ex, std::size_t n) : answers(n), left(n), all_done(ex) {}
        std::vector<std::optional<T>> answers;
        std::exception_ptr failure;
        std::size_t left;
        asio::steady_timer all_done;  // cancelled by the last call to end
    };
    auto round = std::make_shared<Round>(executor, calls.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        asio::co_spawn(
            executor,
            [round, i, call = std::move(calls[i])]() mutable -> asio::awaitable<void> {
                try {
                    T answer = co_await std::move(call);
                    round->answers[i].emplace(std::move(answer));
                } catch (...) {
                    if (!round->failure) {
                        round->failure = std::current_exception();
                    }
                }
                if (--round->left == 0) {
                    round->all_done.cancel();
                }
            },
            asio::detached);
    }
    // A call starts at once and may end before it first waits (an unusable URL):
    // if all did, there is nothing to wait for. The count, not the timer, says
    // when the round is over: a wait that ends for any other reason is begun
    // again, and one cut from outside throws here while the calls, which own
    // what they use, run to their end.
    while (round->left > 0) {
        round->all_done.expires_at(asio::steady_timer::time_point::max());
        co_await round->all_done.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    if (round->failure) {
        std::rethrow_exception(round->failure);
    }
    std::vector<T> answers;
    answers.reserve(round->answers.size());
    for (auto& answer : round->answers) {
        answers.push_back(answer ? std::move(*answer) : T{});
    }
    co_return answers;
}

}  // namespace ad
