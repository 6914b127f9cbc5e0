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
//
// With Sentinels the store fails over to a replica, and replication is
// asynchronous: a lease written to the old primary alone would be lost with it,
// and another instance could take it on the new one while this one's statement
// runs. So there a take and every extension count only once a replica has
// acknowledged them (WAIT on the same connection), or when the primary has no
// replica at all (then none can be promoted without it). The promoted replica
// thus holds the lease the holder last counted on, with its expiry. A replica
// that appears between two writes fails the second once (it was not waited for).

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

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
                std::string key = std::string(kLeaseKey),
                std::chrono::milliseconds confirm = std::chrono::seconds(2));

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
    boost::asio::awaitable<Take> AcquireReplicated(std::vector<std::string> set, std::string& error);
    std::vector<std::vector<std::string>> WithWait(std::vector<std::string> write) const;
    bool Replicated(const std::vector<redisClient::Reply>& replies);

    std::shared_ptr<redisClient::Pool> store_;
    std::chrono::milliseconds length_{0};
    std::string key_;
    std::chrono::milliseconds confirm_{0};  // how long a replica may take to acknowledge
    std::size_t replicas_ = 1;              // the primary's replicas at the last look
    std::string token_;
    Take last_ = Take::kHeld;
};

/// Whether a write followed by `wait` (the answer to WAIT; null when none was sent)
/// and `role` (to ROLE) on its connection survives a failover: a replica
/// acknowledged it, or the primary has no replica.
bool LeaseReplicated(const redisClient::Reply* wait, const redisClient::Reply& role);

}  // namespace rollup
