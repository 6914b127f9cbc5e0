// The report page for 30 days of hours, 20 DSPs and 200 zones: reading the query
// results out of their blocks and rendering the page. The goal is under 300 ms;
// one day of the same traffic is the baseline the figure is compared with.
//
// ORVANE_REPORT_PAGE_OUT=file writes the 30-day page there, to look at.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>

#include "ssp/report/page.h"
#include "ssp/report/report_data.h"
#include "ssp/report/summary.h"

namespace {

using report::CivilHour;
using report::Filters;

// Builds made-up query results for a number of days and times turning them into the report page.
// MakeBlocks fills the column blocks, Range gives the filters for the same days, and ReadAndRender
// reads the blocks into rows and renders them. Blocks and filters are prepared before the timed
// loop, so only reading and rendering count. Both helpers start at kFrom, which keeps the
// generated hours and the filter range in step.
constexpr int kDsps = 20;
constexpr int kZones = 200;
const CivilHour kFrom{2024, 3, 1, 0};

Filters Range(int days) {
    Filters f;
    f.from = kFrom;
    // For 30 days this is 720 hours after kFrom; the last generated hour is the one before it.
    f.to = kFrom.Plus(24 * days);
    return f;
}

// The blocks the server would return for the range: every hour has every DSP.
struct Blocks {
    clickConnect::Block hours;
    clickConnect::Block zones;
    clickConnect::Block vast;
    clickConnect::Block pending;
};

// The vectors of one block are parallel columns: every row must add one value to each of them.
// Thirty days give 720 hours times 20 DSPs, 14,400 rows in the hours block.
Blocks MakeBlocks(int days) {
    std::vector<std::string> hour_text;
    std::vector<std::uint16_t> bidder;
    std::vector<std::uint64_t> req, res, win, imp;
    std::vector<double> revenue;
    for (int h = 0; h < 24 * days; ++h) {
        const auto text = kFrom.Plus(h).Literal();
        // Rises from 0.6 in hour 0 to 1.0 in hour 23, then starts again.
        const double daily = 0.6 + 0.4 * ((h % 24) / 23.0);  // a daily rhythm
        for (int d = 1; d <= kDsps; ++d) {
            hour_text.push_back(text);
            bidder.push_back(static_cast<std::uint16_t>(d));
            // DSP 1 at midnight gets 12000 + 37 = 12037 requests, from which follow 12037 * 41 /
            // 100 = 4935 responses and 962 wins, rounded down.
            const auto requests = static_cast<std::uint64_t>(20000 * daily) + 37 * d;
            req.push_back(requests);
            res.push_back(requests * (40 + d) / 100);
            win.push_back(requests * 8 / 100);
            imp.push_back(requests * 7 / 100);
            revenue.push_back(static_cast<double>(requests) * 0.0011 * (1 + d % 5));
        }
    }
    Blocks b;
    b.hours.columns = {{"hour", hour_text}, {"bidderid", bidder}, {"requests", req},   {"responses", res},
                       {"wins", win},       {"impressions", imp}, {"revenue", revenue}};
    std::vector<std::uint64_t> zone_ids;
    for (int z = 0; z < kZones; ++z) {
        zone_ids.push_back(1000 + static_cast<std::uint64_t>(z));
    }
    // Zone rows do not depend on the number of days, so this part of the work is the same in both
    // runs.
    std::vector<std::uint64_t> zone_counts(kZones, 123456);
    std::vector<double> zone_revenue(kZones, 987.25);
    b.zones.columns = {{"zoneid", zone_ids},  {"requests", zone_counts},    {"responses", zone_counts},
                       {"wins", zone_counts}, {"impressions", zone_counts}, {"revenue", zone_revenue}};
    std::vector<std::string> vast_hour, vast_event;
    std::vector<std::uint64_t> vast_count;
    for (int h = 0; h < 24 * days; ++h) {
        std::uint64_t n = 5000;
        for (auto event : report::kVideoEvents) {
            vast_hour.push_back(kFrom.Plus(h).Literal());
            vast_event.emplace_back(event);
            vast_count.push_back(n);
            // Each event keeps 85% of the one before it: 5000, 4250, 3612 and so on.
            n = n * 85 / 100;
        }
    }
    b.vast.columns = {{"hour", vast_hour}, {"event", vast_event}, {"events", vast_count}};
    // No rows, but the column is still there with its name and type.
    b.pending.columns = {{"hour", std::vector<std::string>{}}};
    return b;
}

std::string ReadAndRender(const Blocks& b, const Filters& f) {
    // Fresh for each call, so rows do not pile up from one iteration to the next.
    report::ReportData data;
    std::string why;
    report::ReadHourDspRows(b.hours, data.hours, why);
    report::ReadZoneRows(b.zones, data.zones, why);
    report::ReadVastRows(b.vast, data.vast, why);
    report::ReadPendingHours(b.pending, data.pending, why);
    return report::RenderPage(data, f, f.to);
}

void BM_ReportPage(benchmark::State& state) {
    const int days = static_cast<int>(state.range(0));
    const auto blocks = MakeBlocks(days);
    const auto filters = Range(days);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto page = ReadAndRender(blocks, filters);
        bytes = page.size();
        benchmark::DoNotOptimize(page);
    }
    state.counters["page_bytes"] = static_cast<double>(bytes);
    // Renders once more after the loop, so writing the file is not timed.
    if (const char* out = std::getenv("ORVANE_REPORT_PAGE_OUT"); out != nullptr && days == 30) {
        std::ofstream(out) << ReadAndRender(blocks, filters);
    }
}
BENCHMARK(BM_ReportPage)->Arg(1)->Arg(30)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
