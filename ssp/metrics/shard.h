#pragma once
// Per-thread cells and their merge.
//
// Each thread that counts gets its own block of cells on first use. Only that
// thread writes its block, with a plain load and store (no read-modify-write
// shared with other threads); a scrape reads every block and sums them. A thread
// that ends hands its counts to the retired totals, so nothing is lost.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ssp/metrics/layout.h"

namespace metrics {

// A build without counting (-DORVANE_METRICS=OFF) is the baseline the cost of
// the metrics is measured against; its exposition shows zeros.
#ifdef ORVANE_METRICS_DISABLED
inline constexpr bool kCounting = false;
#else
inline constexpr bool kCounting = true;
#endif

struct Shard {
    std::atomic<std::uint64_t> cells[cell::kCount] = {};
};

/// The calling thread's block (registered on first use).
Shard& LocalShard();

/// Adds `n` to cell `index` of the calling thread's block.
inline void AddTo(std::size_t index, std::uint64_t n = 1) {
    if constexpr (!kCounting) {
        return;
    }
    std::atomic<std::uint64_t>& c = LocalShard().cells[index];
    c.store(c.load(std::memory_order_relaxed) + n, std::memory_order_relaxed);
}

/// Counts `us` microseconds in the histogram starting at cell `first`.
inline void ObserveIn(std::size_t first, std::uint64_t us) {
    if constexpr (!kCounting) {
        return;
    }
    Shard& s = LocalShard();
    std::atomic<std::uint64_t>& bucket = s.cells[first + BucketOf(us)];
    bucket.store(bucket.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    std::atomic<std::uint64_t>& sum = s.cells[first + kHistogramCells - 1];
    sum.store(sum.load(std::memory_order_relaxed) + us, std::memory_order_relaxed);
}

/// The sum over every thread's block, living and retired (cell::kCount values).
std::vector<std::uint64_t> CollectCells();

}  // namespace metrics
