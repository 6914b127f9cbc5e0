#pragma once
// Which instance of a fleet rolls up. Instances share one store; a run holds the
// lease, a key there with an expiry, from before its first statement to after
// its last. Another instance's run finds it taken and leaves the work to the
// holder; a holder that dies leaves the key to expire, and the next run of any
// instance catches its hours up (the reports' own probes make a half-done hour
// resume where it stopped).
//
// Fencing: before every statement that writes, the holder extends the lease by
// its full length, and only if the key still holds its own token. The lease is
// longer than any statement may run (the server aborts the roll-up's statements
// after RollupStatementLimit()), so a statement never runs once the lease could
// have passed to someone else.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "ssp/redisClient/pool.h"

namespace rollup {

/// The key of the lease in the store.
inline constexpr std::string_view kLeaseKey = "orvane:rollup:lease";

class RollupLease {
  public:
    enum class Take { kHeld, kBusy, kFailed };

    /// No store: a lone instance, whose runs always hold the lease.
    RollupLease() = default;
    /// A lease in `store` under `key`, lasting `length` from its last extension.
    RollupLease(std::shared_ptr<redisClient::Pool> store, std::chrono::milliseconds length,
                std::string key = std::string(kLeaseKey));

    /// Takes the lease if nobody holds it. kFailed when the store could not be
    /// asked (`error` says why): the run must not go on, another instance may hold it.
    boost::asio::awaitable<Take> Acquire(std::string& error);
    /// Extends the lease; false when it is no longer ours (expired, taken over)
    /// or the store cannot confirm it.
    boost::asio::awaitable<bool> Extend();
    /// Gives the lease up if it is still ours.
    boost::asio::awaitable<void> Release();

    /// What the last Acquire found.
    Take last_take() const { return last_; }

  private:
    std::shared_ptr<redisClient::Pool> store_;
    std::chrono::milliseconds length_{0};
    std::string key_;
    std::string token_;
    Take last_ = Take::kHeld;
};

}  // namespace rollup
