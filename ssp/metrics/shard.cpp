/*
 * Gives each counting thread its own block of cells and sums the blocks on request. LocalShard
 * builds a thread-local holder that registers its block; when the thread ends, the holder folds
 * the counts into the retired totals. CollectCells starts from those totals and adds the live
 * blocks. The registry's mutex guards the list and the totals, while the cells are relaxed atomics
 * that their thread writes without it.
 */
#include "ssp/metrics/shard.h"

#include <algorithm>
#include <memory>
#include <mutex>

namespace metrics {
namespace {

struct Registry {
    std::mutex mu;  // taken when a thread starts or ends counting, and per scrape
    std::vector<Shard*> live;
    std::vector<std::uint64_t> retired = std::vector<std::uint64_t>(cell::kCount, 0);
};

Registry& Global() {
    // Never destroyed: threads may still end after static destruction began.
    static Registry* r = new Registry;
    return *r;
}

class LocalHolder {
  public:
    LocalHolder() : shard_(std::make_unique<Shard>()) {
        Registry& r = Global();
        std::lock_guard lock(r.mu);
        r.live.push_back(shard_.get());
    }
    ~LocalHolder() {
        Registry& r = Global();
        std::lock_guard lock(r.mu);
        // Folding and removal share one lock, so a scrape counts this block exactly once.
        for (std::size_t i = 0; i < cell::kCount; ++i) {
            r.retired[i] += shard_->cells[i].load(std::memory_order_relaxed);
        }
        r.live.erase(std::remove(r.live.begin(), r.live.end(), shard_.get()), r.live.end());
    }
    LocalHolder(const LocalHolder&) = delete;
    LocalHolder& operator=(const LocalHolder&) = delete;

    Shard& shard() { return *shard_; }

  private:
    std::unique_ptr<Shard> shard_;
};

}  // namespace

Shard& LocalShard() {
    thread_local LocalHolder holder;
    return holder.shard();
}

std::vector<std::uint64_t> CollectCells() {
    Registry& r = Global();
    std::lock_guard lock(r.mu);
    std::vector<std::uint64_t> out = r.retired;
    for (const Shard* s : r.live) {
        for (std::size_t i = 0; i < cell::kCount; ++i) {
            out[i] += s->cells[i].load(std::memory_order_relaxed);
        }
    }
    return out;
}

}  // namespace metrics
