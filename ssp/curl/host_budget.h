#pragma once
// A cap on the calls in flight to one host from the whole process, whichever
// loop makes them. The loops' direct clients share one HostBudgets: a loop that
// takes all of a process's calls to a host (the listeners may send every new
// connection to one thread) can have as many in flight as the cap allows, and the
// loops together never more. Connections kept idle are not counted: each loop
// keeps those within its own limit on kept connections.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace curl {

/// Calls in flight to one host, all loops together.
using HostCount = std::atomic<long>;

/// Counts one more call when fewer than `cap` are in flight.
bool TakeCall(HostCount& count, long cap);
/// Counts one call fewer.
void GiveCall(HostCount& count);

class HostBudgets {
  public:
    explicit HostBudgets(long cap) : cap_(cap > 0 ? cap : 1) {}

    long cap() const { return cap_; }

    /// The count of `host_key` ("host port"), the same object for every loop
    /// asking while any loop holds it. Called when a loop first calls a host, not
    /// per call.
    std::shared_ptr<HostCount> For(const std::string& host_key);

  private:
    const long cap_;
    std::mutex mutex_;
    std::unordered_map<std::string, std::weak_ptr<HostCount>> counts_;
    std::size_t sweep_at_ = 64;  // entries no loop holds are dropped when the map grows past this
};

}  // namespace curl
