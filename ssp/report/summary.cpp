/*
 * Adds up a report's rows in one pass per row kind. Slot turns an hour into an index, which the
 * per-hour vectors share, so all of them have one entry per hour of the range.
 */
#include "ssp/report/summary.h"

namespace report {

namespace {

// Position of `hour` in the range, or -1 outside it.
std::int64_t Slot(const CivilHour& hour, const Filters& filters) {
    const auto i = hour.Index() - filters.from.Index();
    // The end is exclusive: for a range of 24 hours, slots run from 0 to 23.
    return i >= 0 && i < filters.Hours() ? i : -1;
}

}  // namespace

double Summary::CompletionRate() const {
    const auto starts = video_total.front();
    return starts == 0 ? 0.0 : static_cast<double>(video_total.back()) / static_cast<double>(starts);
}

Summary Summarize(const ReportData& data, const Filters& filters) {
    // A negative range becomes 0 hours, as a cast to size_t would make it huge.
    const auto n = static_cast<std::size_t>(std::max<std::int64_t>(0, filters.Hours()));
    Summary s;
    s.by_hour.assign(n, Counts{});
    for (auto& v : s.video) {
        v.assign(n, 0.0);
    }
    for (const auto& row : data.hours) {
        const auto slot = Slot(row.hour, filters);
        if (slot < 0) {
            continue;
        }
        s.total.Add(row.counts);
        s.by_dsp[row.bidderid].Add(row.counts);
        s.by_hour[static_cast<std::size_t>(slot)].Add(row.counts);
        auto& revenue = s.revenue_by_dsp[row.bidderid];
        // Sizes a DSP's vector at its first row and changes nothing afterwards.
        revenue.resize(n, 0.0);
        revenue[static_cast<std::size_t>(slot)] += row.counts.revenue;
    }
    for (const auto& row : data.vast) {
        const auto slot = Slot(row.hour, filters);
        if (slot < 0) {
            continue;
        }
        // Events that are not in kVideoEvents match nothing and are dropped.
        for (std::size_t e = 0; e < kVideoEvents.size(); ++e) {
            if (row.event == kVideoEvents[e]) {
                s.video[e][static_cast<std::size_t>(slot)] += static_cast<double>(row.count);
                s.video_total[e] += row.count;
            }
        }
    }
    return s;
}

}  // namespace report
