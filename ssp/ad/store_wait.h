#pragma once
// A store write that an ad answer waits for, within a bound.

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>

namespace ad {

/// How long an ad answer waits for the store to keep a document its wrapper
/// leads to. A healthy store answers in well under a millisecond; a store that is
/// down (or a primary that is being replaced) must not hold the answer long.
inline constexpr std::chrono::milliseconds kDocumentStoreWait{250};

/// Runs `store` beside the caller and waits for it at most `limit`: true when it
/// succeeded in that time. A store still running then goes on by itself.
/// The caller's executor must run its handlers one at a time (an I/O thread's loop).
boost::asio::awaitable<bool> StoredWithin(boost::asio::awaitable<boost::system::error_code> store,
                                          std::chrono::milliseconds limit);

/// Runs `store` by itself on `executor`, not waited for.
void StoreInBackground(const boost::asio::any_io_executor& executor,
                       boost::asio::awaitable<boost::system::error_code> store);

/// Store writes of ad answers still running over all threads, those waited for
/// and those not: a stop lets them end before the loops do.
std::size_t StoreWritesRunning();

}  // namespace ad
