/*
 * Waits for a store write up to a limit by racing it against a timer: the end of the write cancels
 * the timer, and the timer's expiry ends the wait.
 */
#include "ssp/ad/store_wait.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <optional>

namespace ad {

namespace asio = boost::asio;

namespace {

// Shared, because a store that outlasts the limit still writes here after the caller has gone.
struct Wait {
    explicit Wait(asio::any_io_executor ex) : timer(std::move(ex)) {}
    asio::steady_timer timer;
    std::optional<boost::system::error_code> result;
};

asio::awaitable<void> RunStore(std::shared_ptr<Wait> wait, asio::awaitable<boost::system::error_code> store) {
    auto ec = co_await std::move(store);
    wait->result = ec;
    wait->timer.cancel();
}

}  // namespace

asio::awaitable<bool> StoredWithin(asio::awaitable<boost::system::error_code> store,
                                   std::chrono::milliseconds limit) {
    auto ex = co_await asio::this_coro::executor;
    auto wait = std::make_shared<Wait>(ex);
    wait->timer.expires_after(limit);
    // The store starts once this coroutine waits (co_spawn posts its start).
    asio::co_spawn(ex, RunStore(wait, std::move(store)), asio::detached);
    // A store that has already finished found no wait to cancel, so waiting now would last the
    // whole limit.
    if (!wait->result) {
        co_await wait->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    // No result means the limit passed first.
    co_return wait->result && !*wait->result;
}

}  // namespace ad
