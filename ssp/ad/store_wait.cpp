/*
 * Bounds the wait for a store write without tying the write to the wait. The write runs as a
 * detached coroutine, leaves its outcome in a shared Wait and cancels the timer the caller sleeps
 * on, so the caller wakes at the write's end or at the limit. An atomic count covers writes waited
 * for and those not.
 */
#include "ssp/ad/store_wait.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <atomic>
#include <memory>
#include <optional>

namespace ad {

namespace asio = boost::asio;

namespace {

// Owned jointly by the waiter and the store, because a store that outlasts the limit still writes
// here after the waiter has returned.
struct Wait {
    explicit Wait(asio::any_io_executor ex) : timer(std::move(ex)) {}
    asio::steady_timer timer;
    std::optional<boost::system::error_code> result;
};

std::atomic<std::size_t> running_stores{0};

// Counts one store write from its start to its end.
struct CountedStore {
    CountedStore() { running_stores.fetch_add(1, std::memory_order_relaxed); }
    ~CountedStore() { running_stores.fetch_sub(1, std::memory_order_release); }
    CountedStore(const CountedStore&) = delete;
    CountedStore& operator=(const CountedStore&) = delete;
};

asio::awaitable<void> RunStore(std::shared_ptr<Wait> wait, asio::awaitable<boost::system::error_code> store) {
    const CountedStore counted;
    auto ec = co_await std::move(store);
    wait->result = ec;
    wait->timer.cancel();
}

asio::awaitable<void> RunAlone(asio::awaitable<boost::system::error_code> store) {
    const CountedStore counted;
    co_await std::move(store);
}

}  // namespace

asio::awaitable<bool> StoredWithin(asio::awaitable<boost::system::error_code> store,
                                   std::chrono::milliseconds limit) {
    auto ex = co_await asio::this_coro::executor;
    auto wait = std::make_shared<Wait>(ex);
    wait->timer.expires_after(limit);
    // The store starts once this coroutine waits (co_spawn posts its start).
    asio::co_spawn(ex, RunStore(wait, std::move(store)), asio::detached);
    if (!wait->result) {
        // as_tuple hands back the timer's error as a value; without it the cancel that marks the
        // store's end would throw here.
        co_await wait->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    // An empty result means the limit came first: false, as for a store that ended with an error.
    co_return wait->result && !*wait->result;
}

void StoreInBackground(const asio::any_io_executor& executor, asio::awaitable<boost::system::error_code> store) {
    asio::co_spawn(executor, RunAlone(std::move(store)), asio::detached);
}

std::size_t StoreWritesRunning() { return running_stores.load(std::memory_order_acquire); }

}  // namespace ad
