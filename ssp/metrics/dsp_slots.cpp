#include "ssp/metrics/dsp_slots.h"

#include <mutex>

namespace metrics {
namespace {

std::mutex& AddMutex() {
    static std::mutex mu;
    return mu;
}

}  // namespace

std::size_t DspSlots::Find(std::int64_t id, std::size_t used) const {
    for (std::size_t i = 0; i < used; ++i) {
        if (ids_[i].load(std::memory_order_relaxed) == id) {
            return i;
        }
    }
    return kOtherDspSlot;
}

std::size_t DspSlots::SlotOf(std::int64_t id) {
    std::size_t used = used_.load(std::memory_order_acquire);
    if (std::size_t slot = Find(id, used); slot != kOtherDspSlot || used == kDspIdsKept) {
        return slot;
    }
    // A new id while slots are free: at most kDspIdsKept ids ever take this path
    // to a slot of their own, so the lock stays off the common path.
    std::lock_guard lock(AddMutex());
    used = used_.load(std::memory_order_relaxed);
    if (std::size_t slot = Find(id, used); slot != kOtherDspSlot || used == kDspIdsKept) {
        return slot;
    }
    ids_[used].store(id, std::memory_order_relaxed);
    used_.store(used + 1, std::memory_order_release);
    return used;
}

std::optional<std::int64_t> DspSlots::IdAt(std::size_t slot) const {
    if (slot >= used_.load(std::memory_order_acquire)) {
        return std::nullopt;
    }
    return ids_[slot].load(std::memory_order_relaxed);
}

DspSlots& GlobalDspSlots() {
    static DspSlots slots;
    return slots;
}

}  // namespace metrics
