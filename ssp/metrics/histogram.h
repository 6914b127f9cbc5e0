#pragma once
// Bucket layout shared by every latency histogram.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace metrics {

/// Upper bounds of the latency buckets, in microseconds: from one millisecond
/// (a local Redis or ClickHouse round trip) to ten seconds (a stuck bidder).
inline constexpr std::array<std::uint64_t, 14> kLatencyBoundsUs{
    500,     1'000,   2'500,   5'000,     10'000,    25'000,    50'000,
    100'000, 250'000, 500'000, 1'000'000, 2'500'000, 5'000'000, 10'000'000};

/// Cells of one histogram: one per bucket, one for +Inf, then the sum in microseconds.
inline constexpr std::size_t kHistogramCells = kLatencyBoundsUs.size() + 2;

/// The bucket `us` falls in (its upper bound is the first one not below `us`);
/// kLatencyBoundsUs.size() stands for +Inf.
constexpr std::size_t BucketOf(std::uint64_t us) {
    std::size_t i = 0;
    while (i < kLatencyBoundsUs.size() && us > kLatencyBoundsUs[i]) {
        ++i;
    }
    return i;
}

/// A duration in whole microseconds; negative durations count as zero.
constexpr std::uint64_t Micros(std::chrono::nanoseconds d) {
    return d.count() <= 0 ? 0 : static_cast<std::uint64_t>(d.count() / 1000);
}

}  // namespace metrics
