/*
 * Keeps one atomic time per dependency, written by MarkAnswered and compared with the caller's
 * clock in Failing, so neither side takes a lock.
 */
#include "ssp/metrics/readiness.h"

#include <algorithm>

namespace metrics {
namespace {

// In the order of Index(), since Failing uses one i for both arrays.
constexpr const char* kNames[kDependencies] = {"redis", "clickhouse"};

}  // namespace

void Readiness::MarkAnswered(Dependency dependency, Clock::time_point when) {
    // Never zero, which stands for "never".
    answered_[Index(dependency)].store(std::max<Clock::rep>(1, when.time_since_epoch().count()),
                                       std::memory_order_relaxed);
}

std::string Readiness::Failing(Clock::time_point now, Clock::duration max_age) const {
    std::string out;
    for (std::size_t i = 0; i < kDependencies; ++i) {
        const Clock::rep at = answered_[i].load(std::memory_order_relaxed);
        // An age equal to max_age is still fresh, and so is an answer stamped after now.
        const bool fresh = at != 0 && now - Clock::time_point(Clock::duration(at)) <= max_age;
        if (!fresh) {
            out += out.empty() ? "" : ", ";
            out += kNames[i];
        }
    }
    return out;
}

Readiness& GlobalReadiness() {
    static Readiness r;
    return r;
}

}  // namespace metrics
