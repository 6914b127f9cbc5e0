#pragma once
// The bounded set of DSP id labels.
//
// DSP ids are numbers the publisher chooses, so the label set must not grow with
// them: the first kDspIdsKept distinct ids seen get a slot of their own for the
// life of the process, every later id counts under "other".

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "ssp/metrics/layout.h"

namespace metrics {

class DspSlots {
  public:
    /// The slot of `id`, taking a free one for a new id; kOtherDspSlot once full.
    /// Known ids are found without a lock.
    std::size_t SlotOf(std::int64_t id);
    /// The id held by `slot`, or nothing for a free slot and "other".
    std::optional<std::int64_t> IdAt(std::size_t slot) const;

  private:
    std::size_t Find(std::int64_t id, std::size_t used) const;

    std::atomic<std::int64_t> ids_[kDspIdsKept] = {};
    std::atomic<std::size_t> used_{0};  // slots whose id is published
};

/// The process-wide table.
DspSlots& GlobalDspSlots();

}  // namespace metrics
