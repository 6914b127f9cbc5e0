#include "ssp-main/allocator_tuning.h"

#include <cstdlib>

#if defined(ORVANE_MIMALLOC)
#include <mimalloc.h>
#endif

namespace service {

#if defined(ORVANE_MIMALLOC)
namespace {

// mimalloc hands freed pages back to the kernel 25 ms after they fall empty. A
// request's buffers, frames and rows are freed within milliseconds and the next
// requests want the same memory at once, so each hand-back is followed by page
// faults to take it again (and, with two or more threads, TLB shootdowns): on
// virtual machines that is a large share of the kernel time per request. Pages
// stay a few seconds instead; memory taken by a burst still goes back after it.
constexpr long kPageDecommitDelayMs = 2000;
constexpr long kSegmentDecommitDelayMs = 5000;

void SetUnlessGiven(mi_option_t option, const char* variable, long value) {
    if (std::getenv(variable) == nullptr) {
        mi_option_set(option, value);
    }
}

}  // namespace

void TuneAllocator() {
    SetUnlessGiven(mi_option_decommit_delay, "MIMALLOC_DECOMMIT_DELAY", kPageDecommitDelayMs);
    SetUnlessGiven(mi_option_segment_decommit_delay, "MIMALLOC_SEGMENT_DECOMMIT_DELAY", kSegmentDecommitDelayMs);
}

void HandBackIdleMemory() { mi_collect(true); }
#else
void TuneAllocator() {}
void HandBackIdleMemory() {}
#endif

}  // namespace service
