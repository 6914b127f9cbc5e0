#include "ssp/curl/host_budget.h"

namespace curl {

bool TakeCall(HostCount& count, long cap) {
    if (count.fetch_add(1, std::memory_order_relaxed) < cap) {
        return true;
    }
    count.fetch_sub(1, std::memory_order_relaxed);
    return false;
}

void GiveCall(HostCount& count) { count.fetch_sub(1, std::memory_order_relaxed); }

std::shared_ptr<HostCount> HostBudgets::For(const std::string& host_key) {
    std::lock_guard lock(mutex_);
    std::weak_ptr<HostCount>& entry = counts_[host_key];
    if (auto held = entry.lock()) {
        return held;
    }
    // A count no loop holds has no call in flight: a new one starts at zero.
    auto count = std::make_shared<HostCount>(0);
    entry = count;
    if (counts_.size() > sweep_at_) {
        std::erase_if(counts_, [](const auto& e) { return e.second.expired(); });
        sweep_at_ = std::max<std::size_t>(64, counts_.size() * 2);
    }
    return count;
}

}  // namespace curl
