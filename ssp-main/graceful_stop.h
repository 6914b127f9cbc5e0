#pragma once
// A stop that loses nothing in flight: on SIGTERM or SIGINT the instance says it
// is not ready and takes no new connections, lets the requests it holds be
// answered within their own deadlines, then ends its loops. A second signal, or
// the drain timeout, ends them at once.

#include <boost/asio/signal_set.hpp>
#include <chrono>
#include <cstddef>
#include <functional>

namespace service {

struct StopSteps {
    /// Readiness off and the public listeners closed; run once, on the first signal.
    std::function<void()> stop_taking;
    /// Work still being done for clients: connections being served, store writes.
    std::function<std::size_t()> in_flight;
    /// Ends the loops; run once.
    std::function<void()> end;
    std::chrono::steady_clock::duration drain_timeout = std::chrono::seconds(10);
};

/// Waits on `signals` (which must outlive the loops) and stops as StopSteps says.
void StopOnSignal(boost::asio::signal_set& signals, StopSteps steps);

}  // namespace service
