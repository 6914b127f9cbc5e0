#pragma once
// Runs bidder calls side by side on the calling coroutine's executor.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <vector>

namespace ad {

/// Starts every call at once on the current executor and yields their answers in
/// the order of `calls` once the last one has finished. An exception of a call is
/// rethrown after all of them ended, so nothing outlives the caller's wait.
template <class T>
boost::asio::awaitable<std::vector<T>> AskAtOnce(std::vector<boost::asio::awaitable<T>> calls) {
    namespace asio = boost::asio;
    if (calls.empty()) {
        co_return std::vector<T>();
    }
    // Every call stays on this executor (one loop thread), so the calls share the
    // loop's connection pool and nothing here needs a lock.
    const auto executor = co_await asio::this_coro::executor;
    using Op = decltype(asio::co_spawn(executor, std::move(calls.front()), asio::deferred));
    std::vector<Op> ops;
    ops.reserve(calls.size());
    for (auto& call : calls) {
        ops.push_back(asio::co_spawn(executor, std::move(call), asio::deferred));
    }
    auto [order, errors, answers] = co_await asio::experimental::make_parallel_group(std::move(ops))
                                        .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
    for (const std::exception_ptr& e : errors) {
        if (e) {
            std::rethrow_exception(e);
        }
    }
    co_return std::move(answers);
}

}  // namespace ad
