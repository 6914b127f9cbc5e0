/*
 * Each logging statement is packed into one 64-bit key that claims a slot in a fixed table, and
 * that slot holds its rate state and drop counts. Admit decides by compare-and-swap whether a line
 * passes; a refused one raises two counters and then a flag. Report sees the flag and drains one
 * counter, while Totals reads the other, which is never reset.
 */
#include "ssp/logger/rate_limiter.h"

#include <cstring>

#include "ssp/textfmt/textfmt.h"

namespace logger {

namespace {

// A statement as one word: its file's address (user-space addresses have 48
// bits) and its line; a word swapped in whole, so a slot is never half claimed.
static_assert(sizeof(void*) == 8);
constexpr int kLineBits = 16;

std::uint64_t KeyOf(const char* file, int line) {
    return (reinterpret_cast<std::uintptr_t>(file) << kLineBits) |
           (static_cast<std::uint64_t>(line) & ((1u << kLineBits) - 1));
}

}  // namespace

// Linear probing may stop at the first free slot because keys are never removed.
RateLimiter::Slot& RateLimiter::SlotFor(std::uint64_t key) {
    std::size_t at = static_cast<std::size_t>((key * 0x9e3779b97f4a7c15ull) >> 32) % (kSlots - 1);
    for (std::size_t tries = 0; tries < kSlots - 1; ++tries, at = (at + 1) % (kSlots - 1)) {
        Slot& slot = slots_[at];
        std::uint64_t seen = slot.key.load(std::memory_order_acquire);
        if (seen == key) {
            return slot;
        }
        if (seen == 0) {
            // A failed exchange loads the winner's key into `seen`; if another thread just claimed
            // the slot for this same statement, both share it.
            if (slot.key.compare_exchange_strong(seen, key, std::memory_order_acq_rel) || seen == key) {
                return slot;
            }
        }
    }
    // Statements that land here share one allowance and one count, reported as "other".
    Slot& rest = slots_[kSlots - 1];
    rest.key.store(1, std::memory_order_relaxed);
    return rest;
}

bool RateLimiter::Admit(const char* file, int line, std::int64_t now) {
    const std::uint32_t limit = per_second_.load(std::memory_order_relaxed);
    if (limit == 0) {
        return true;
    }
    Slot& slot = SlotFor(KeyOf(file != nullptr ? file : "", line));
    const std::uint64_t second = static_cast<std::uint32_t>(now);
    std::uint64_t seen = slot.passed.load(std::memory_order_relaxed);
    for (;;) {
        // A count from another second reads as zero: with limit 5, a word holding (100, 5) refuses
        // at 100, but at 101 becomes (101, 1).
        const std::uint64_t passed = (seen >> 32) == second ? (seen & 0xffffffffu) : 0;
        if (passed >= limit) {
            break;
        }
        if (slot.passed.compare_exchange_weak(seen, (second << 32) | (passed + 1), std::memory_order_relaxed)) {
            return true;
        }
    }
    slot.dropped.fetch_add(1, std::memory_order_relaxed);
    slot.unreported.fetch_add(1, std::memory_order_release);
    // Raised after the count, so a reporter that sees the flag also sees the drop.
    pending_.store(true, std::memory_order_release);
    return false;
}

std::string RateLimiter::KindText(std::uint64_t key) {
    if (key == 1) {
        return "other";
    }
    const char* file = reinterpret_cast<const char*>(key >> kLineBits);
    std::string_view path(file);
    if (auto slash = path.rfind('/'); slash != std::string_view::npos) {
        path.remove_prefix(slash + 1);
    }
    std::string text(path);
    text.push_back(':');
    textfmt::AppendUint(text, key & ((1u << kLineBits) - 1));
    return text;
}

bool RateLimiter::Report(std::int64_t now, const Each& each) {
    if (!pending_.load(std::memory_order_acquire)) {
        return false;
    }
    // The flag stays set, so these drops wait for a later second.
    if (now == last_report_) {
        return true;
    }
    last_report_ = now;
    // Cleared before the slots are read: a drop after this is seen next time.
    pending_.store(false, std::memory_order_relaxed);
    for (Slot& slot : slots_) {
        const std::uint64_t key = slot.key.load(std::memory_order_acquire);
        if (key == 0) {
            continue;
        }
        if (const std::uint64_t n = slot.unreported.exchange(0, std::memory_order_acq_rel); n > 0) {
            each(KindText(key), n);
        }
    }
    return pending_.load(std::memory_order_acquire);
}

void RateLimiter::Totals(const Each& each) const {
    for (const Slot& slot : slots_) {
        const std::uint64_t key = slot.key.load(std::memory_order_acquire);
        if (key == 0) {
            continue;
        }
        if (const std::uint64_t n = slot.dropped.load(std::memory_order_relaxed); n > 0) {
            each(KindText(key), n);
        }
    }
}

}  // namespace logger
