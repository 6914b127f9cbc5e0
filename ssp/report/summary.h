#pragma once
// Totals of a report: over the whole range, per DSP, per hour and per player event.

#include <array>
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

#include "ssp/report/filters.h"
#include "ssp/report/report_data.h"

namespace report {

/// The player events charted, in the order of a video's progress.
inline constexpr std::array<std::string_view, 5> kVideoEvents = {"start", "firstquartile", "midpoint",
                                                                 "thirdquartile", "complete"};

struct Summary {
    Counts total;
    std::map<std::uint16_t, Counts> by_dsp;
    std::vector<Counts> by_hour;                                  // one per hour of the range
    std::map<std::uint16_t, std::vector<double>> revenue_by_dsp;  // per hour
    std::array<std::vector<double>, kVideoEvents.size()> video;   // per event, per hour
    std::array<std::uint64_t, kVideoEvents.size()> video_total{};

    /// complete per start (0 without starts).
    double CompletionRate() const;
};

/// Rows outside the filters' range are left out.
Summary Summarize(const ReportData& data, const Filters& filters);

}  // namespace report
