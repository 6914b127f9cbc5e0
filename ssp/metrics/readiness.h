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

  private:
    // Clock ticks of the last answer; zero: never answered.
    std::atomic<Clock::rep> answered_[kDependencies] = {};
};

/// The process-wide state, fed by the dependency probe.
Readiness& GlobalReadiness();

}  // namespace metrics
