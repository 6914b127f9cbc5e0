#pragma once
// Whether the service's dependencies answered lately, for GET /readyz.

#include <atomic>
#include <chrono>
#include <string>

#include "ssp/metrics/layout.h"

namespace metrics {

class Readiness {
  public:
    using Clock = std::chrono::steady_clock;

    /// `dependency` answered at `when`.
    void MarkAnswered(Dependency dependency, Clock::time_point when);
    /// Empty when every dependency answered within `max_age` before `now`;
    /// otherwise the names of those that did not ("redis", "clickhouse"),
    /// joined by ", ".
    std::string Failing(Clock::time_point now, Clock::duration max_age) const;

    /// From now on the process is stopping: not ready, whatever the dependencies say.
    void MarkStopping() { stopping_.store(true, std::memory_order_relaxed); }
    bool Stopping() const { return stopping_.load(std::memory_order_relaxed); }

  private:
    std::atomic<bool> stopping_{false};
    // Clock ticks of the last answer; zero: never answered.
    std::atomic<Clock::rep> answered_[kDependencies] = {};
};

/// The process-wide state, fed by the dependency probe.
Readiness& GlobalReadiness();

}  // namespace metrics
