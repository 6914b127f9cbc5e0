/*
 * Renders the summed report as text: a line with range and filters, a note on hours still pending,
 * then tables by DSP, by zone and for video events. Each table is first collected as rows of
 * finished cells, because column widths depend on the longest cell, and is then laid out by Table.
 */
#include "ssp/report/totals_table.h"

#include <algorithm>
#include <vector>

#include "ssp/report/summary.h"
#include "ssp/report/text_format.h"

namespace report {

namespace {

using Row = std::vector<std::string>;

// The cell order has to match kHead, since Table pairs cells with headings by position only.
Row CountsRow(std::string first, const Counts& c) {
    return {std::move(first),      GroupedCount(c.requests),    GroupedCount(c.responses),
            GroupedCount(c.wins),  GroupedCount(c.impressions), Money(c.revenue),
            Percent(c.FillRate()), Percent(c.WinRate())};
}

// Columns right-aligned but the first, two blanks apart.
std::string Table(const std::vector<Row>& rows) {
    std::vector<std::size_t> width;
    for (const auto& row : rows) {
        // The widths grow to the longest row, so rows may differ in length. Widths are counted in
        // bytes.
        width.resize(std::max(width.size(), row.size()), 0);
        for (std::size_t i = 0; i < row.size(); ++i) {
            width[i] = std::max(width[i], row[i].size());
        }
    }
    std::string out;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            const std::string pad(width[i] - row[i].size(), ' ');
            line += i == 0 ? row[i] + pad : "  " + pad + row[i];
        }
        // The first column is padded on its right, so a row with nothing after it would otherwise
        // end in blanks.
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        out += line + "\n";
    }
    return out;
}

// The empty first cell is filled in by each table on its own copy.
const Row kHead = {"", "requests", "responses", "wins", "impressions", "revenue", "fill rate", "win rate"};

}  // namespace

std::string RenderTotalsTable(const ReportData& data, const Filters& filters, CivilHour current_hour) {
    const Summary s = Summarize(data, filters);
    std::string out = "range " + filters.from.Literal() + " to " + filters.to.Literal() + " (not included)";
    out += FilterPairs(filters, ", ", " ");
    out += "\n";
    // Pending hours from current_hour on are left out of the count, so a range reaching into the
    // running hour does not raise the note for that hour.
    const auto pending = std::count_if(data.pending.begin(), data.pending.end(),
                                       [&](const CivilHour& h) { return h.Index() < current_hour.Index(); });
    if (pending > 0) {
        out += std::to_string(pending) + " hour(s) of the range not rolled up yet\n";
    }
    out += "\n";
    std::vector<Row> dsps = {kHead};
    dsps.front().front() = "DSP";
    for (const auto& [bidderid, counts] : s.by_dsp) {
        dsps.push_back(CountsRow(std::to_string(bidderid), counts));
    }
    dsps.push_back(CountsRow("all", s.total));
    out += Table(dsps) + "\n";
    std::vector<Row> zones = {kHead};
    zones.front().front() = "zone";
    for (const auto& zone : data.zones) {
        zones.push_back(CountsRow(std::to_string(zone.zoneid), zone.counts));
    }
    out += Table(zones) + "\n";
    // Two rows, headings and figures, grown in step so that each figure stays under its event. The
    // index e is shared by kVideoEvents and video_total, which must keep the same order.
    std::vector<Row> video = {{"video"}, {"events"}};
    for (std::size_t e = 0; e < kVideoEvents.size(); ++e) {
        video[0].emplace_back(kVideoEvents[e]);
        video[1].push_back(GroupedCount(s.video_total[e]));
    }
    video[0].emplace_back("completion");
    video[1].push_back(Percent(s.CompletionRate()));
    out += Table(video);
    return out;
}

}  // namespace report
