/*
 * Fills slot tables past their capacity, first from one thread and then from four at once, and
 * checks that early ids keep slots of their own while later ones share the overflow slot.
 */
#include "ssp/metrics/dsp_slots.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

namespace metrics {
namespace {

TEST(DspSlots, KeepsTheFirstIdsAndFoldsTheRestIntoOther) {
    DspSlots slots;
    std::set<std::size_t> seen;
    for (std::int64_t id = 0; id < static_cast<std::int64_t>(kDspIdsKept); ++id) {
        const std::size_t s = slots.SlotOf(1000 + id);
        ASSERT_LT(s, kDspIdsKept);
        seen.insert(s);
        EXPECT_EQ(slots.IdAt(s), 1000 + id);
    }
    EXPECT_EQ(seen.size(), kDspIdsKept);
    EXPECT_EQ(slots.SlotOf(-5), kOtherDspSlot);
    EXPECT_EQ(slots.SlotOf(999999), kOtherDspSlot);
    EXPECT_EQ(slots.IdAt(kOtherDspSlot), std::nullopt);
    // Ids already kept keep their slot once the table is full.
    EXPECT_EQ(slots.SlotOf(1000),
              *std::find_if(seen.begin(), seen.end(), [&](std::size_t s) { return slots.IdAt(s) == 1000; }));
}

TEST(DspSlots, ThreadsRacingOnNewIdsAgreeOnTheirSlots) {
    DspSlots slots;
    constexpr int kThreads = 4;
    // Sized before the threads start, so each thread appends to its own inner vector and the outer
    // one never moves.
    std::vector<std::vector<std::size_t>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Ids run 0..79 and then 0..19 again, so known ids are looked up too; filling every
            // slot needs kDspIdsKept to be at most 80.
            for (std::int64_t id = 0; id < 100; ++id) {
                got[t].push_back(slots.SlotOf(id % 80));
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    for (int t = 1; t < kThreads; ++t) {
        // Holds whichever thread wins, because a slot once given is never taken back.
        EXPECT_EQ(got[t], got[0]);
    }
    std::set<std::int64_t> kept;
    for (std::size_t s = 0; s < kDspIdsKept; ++s) {
        ASSERT_TRUE(slots.IdAt(s).has_value());
        kept.insert(*slots.IdAt(s));
    }
    EXPECT_EQ(kept.size(), kDspIdsKept);  // no id took two slots
}

}  // namespace
}  // namespace metrics
