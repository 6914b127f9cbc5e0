/*
 * Builds the whole report page as one string. RenderPage condenses the rows into a Summary, then
 * appends the head, filter form, notes, total tiles, three charts and two tables in the order they
 * appear. The small helpers return HTML fragments and share no mutable state. Numbers are written
 * twice, as a plain value in data-value and as formatted text, and the embedded script sorts
 * tables by the plain one. Most fragments are inserted as they are, so text that could hold markup
 * has to be escaped before it reaches them.
 */
#include "ssp/report/page.h"

#include <string_view>

#include "ssp/report/summary.h"
#include "ssp/report/svg_chart.h"
#include "ssp/report/text_format.h"

namespace report {

namespace {

// The sort arrows hang on the aria-sort attribute that kScript sets on a heading, so the two must
// keep using the same attribute values.
constexpr std::string_view kStyle = R"css(
body{font:14px/1.4 system-ui,-apple-system,"Segoe UI",sans-serif;margin:0;color:#1d2330;background:#f4f5f7}
header{background:#1d2330;color:#fff;padding:12px 24px}
header h1{font-size:18px;margin:0 0 8px}
form{display:flex;flex-wrap:wrap;gap:10px;align-items:end}
form label{display:flex;flex-direction:column;font-size:12px;color:#c9cedb}
form input,form select{font:inherit;padding:3px 5px}
form button{font:inherit;padding:4px 12px}
header a{color:#9cc3ff}
main{padding:12px 24px}
.note{background:#fff4d6;border:1px solid #e5c76b;padding:8px 12px;border-radius:4px}
.tiles{display:grid;grid-template-columns:repeat(auto-fill,minmax(135px,1fr));gap:10px;margin:0}
.tiles div{background:#fff;border-radius:4px;padding:8px 10px;box-shadow:0 1px 2px #0002}
.tiles dt{font-size:12px;color:#5b6475}
.tiles dd{margin:0;font-size:18px;font-weight:600;white-space:nowrap}
section{background:#fff;border-radius:4px;padding:8px 12px;margin:12px 0;box-shadow:0 1px 2px #0002}
section h2{font-size:15px;margin:4px 0}
svg.chart{width:100%;height:auto;display:block}
svg.chart .grid line{stroke:#e3e6ec}
svg.chart text{font-size:11px;fill:#5b6475}
.legend{list-style:none;display:flex;flex-wrap:wrap;gap:4px 14px;padding:0;margin:4px 0;font-size:12px}
.swatch{display:inline-block;width:10px;height:10px;margin-right:5px;border-radius:2px}
.tables{display:grid;grid-template-columns:minmax(0,1fr) minmax(0,1fr);gap:12px}
table{border-collapse:collapse;width:100%;font-size:13px}
th,td{padding:3px 8px;text-align:right;border-bottom:1px solid #eceef2}
th:first-child,td:first-child{text-align:left}
thead th{cursor:pointer;user-select:none;background:#f7f8fa}
thead th[aria-sort=ascending]::after{content:" \25B2"}
thead th[aria-sort=descending]::after{content:" \25BC"}
tfoot td{font-weight:600}
.scroll{max-height:420px;overflow:auto}
)css";

// Sorts on data-value and not on the shown text, because grouped digits and percent signs would
// not parse as numbers. The first click on a column sorts ascending, as the attribute is absent
// then, and the next click reverses it. Appending a row that is already in the table moves it, so
// nothing is duplicated, and the tfoot row stays last because only the first tbody is touched.
// Every body cell therefore needs a numeric data-value.
constexpr std::string_view kScript = R"js(
document.querySelectorAll('table.sortable').forEach(function (table) {
  var heads = table.querySelectorAll('thead th');
  heads.forEach(function (th, col) {
    th.addEventListener('click', function () {
      var ascending = th.getAttribute('aria-sort') !== 'ascending';
      heads.forEach(function (h) { h.removeAttribute('aria-sort'); });
      th.setAttribute('aria-sort', ascending ? 'ascending' : 'descending');
      var body = table.tBodies[0];
      var rows = Array.prototype.slice.call(body.rows);
      rows.sort(function (a, b) {
        var x = parseFloat(a.cells[col].getAttribute('data-value'));
        var y = parseFloat(b.cells[col].getAttribute('data-value'));
        return ascending ? x - y : y - x;
      });
      rows.forEach(function (r) { body.appendChild(r); });
    });
  });
});
)js";

// Same order as the array `v` in TrafficChart, which picks name and value by one index.
constexpr std::string_view kTrafficNames[] = {"requests", "responses", "wins", "impressions"};

// Neither argument is escaped. The callers here pass formatted numbers and ids; other text would
// need HtmlEscape first.
std::string Cell(std::string_view value, std::string_view shown) {
    return "<td data-value=\"" + std::string(value) + "\">" + std::string(shown) + "</td>";
}

std::string CountCell(std::uint64_t v) { return Cell(std::to_string(v), GroupedCount(v)); }

// Gives seven cells in the column order of TableHead; a change to one needs the same change in the
// other. Revenue and rates keep six decimals in data-value, so rows that look equal when rounded
// still sort correctly: 0.152381 is shown as 15.2 %.
std::string CountsCells(const Counts& c) {
    return CountCell(c.requests) + CountCell(c.responses) + CountCell(c.wins) + CountCell(c.impressions) +
           Cell(Fixed6(c.revenue), Money(c.revenue)) + Cell(Fixed6(c.FillRate()), Percent(c.FillRate())) +
           Cell(Fixed6(c.WinRate()), Percent(c.WinRate()));
}

// `in_currency` goes in as it is, so it must be escaped already, as RenderPage does.
std::string TableHead(std::string_view first, std::string_view in_currency) {
    std::string out = "<thead><tr><th>" + std::string(first) + "</th>";
    for (std::string_view name : {"Requests", "Responses", "Wins", "Impressions"}) {
        out += "<th>" + std::string(name) + "</th>";
    }
    out += "<th>Revenue" + std::string(in_currency) + "</th>";
    for (std::string_view name : {"Fill rate", "Win rate"}) {
        out += "<th>" + std::string(name) + "</th>";
    }
    return out + "</tr></thead>";
}

// The id precedes data-value in the same tag; page_test.cpp looks up a tile's number by that
// order.
std::string Tile(std::string_view id, std::string_view label, std::string_view value,
                 std::string_view shown) {
    return "<div><dt>" + std::string(label) + "</dt><dd id=\"" + std::string(id) + "\" data-value=\"" +
           std::string(value) + "\">" + std::string(shown) + "</dd></div>";
}

// Fills the form with the filters in force, so that submitting it unchanged asks for the same
// range and filters. An unset id gives an empty value, which the parser reads as "no filter".
std::string Form(const Filters& f) {
    // Only `value` is escaped; the other parts are literals from the calls below.
    auto input = [](std::string_view name, std::string_view label, std::string_view type, std::string value,
                    std::string_view extra) {
        return "<label>" + std::string(label) + "<input name=\"" + std::string(name) + "\" type=\"" +
               std::string(type) + "\" value=\"" + HtmlEscape(value) + "\" " + std::string(extra) +
               "></label>";
    };
    // A datetime-local input wants a "T" and no seconds: "2024-03-04 10:00:00" becomes
    // "2024-03-04T10:00". The cut relies on the fixed width of Literal().
    auto local = [](const CivilHour& h) {
        auto text = h.Literal();
        return text.substr(0, 10) + "T" + text.substr(11, 5);
    };
    std::string out = "<form method=\"get\" action=\"report\">";
    // The step counts in seconds, so 3600 moves the input by whole hours, the unit of the report.
    out += input("from", "From", "datetime-local", local(f.from), "step=\"3600\"");
    out += input("to", "To (not included)", "datetime-local", local(f.to), "step=\"3600\"");
    out += input("bidderid", "DSP", "number", f.bidderid ? std::to_string(*f.bidderid) : "",
                 "min=\"0\" max=\"65535\" placeholder=\"all\"");
    out += input("zoneid", "Zone", "number", f.zoneid ? std::to_string(*f.zoneid) : "",
                 "min=\"0\" placeholder=\"all\"");
    out += "<label>Banner type<select name=\"banner_type\"><option value=\"\">all</option>";
    for (auto type : {BannerType::kBanner, BannerType::kVideo, BannerType::kAudio, BannerType::kNative}) {
        const auto name = std::string(BannerTypeName(type));
        // An option without a value attribute submits its text, so the type's name is what comes
        // back as banner_type. An unset filter equals none of the types, which leaves "all", the
        // first option, selected.
        out += "<option" + std::string(f.banner_type == type ? " selected" : "") + ">" + name + "</option>";
    }
    out += "</select></label><button type=\"submit\">Show</button>";
    // The query string joins its parts with "&", which must become "&amp;" inside an attribute.
    // The CSV link carries the same filters as the page.
    out += "<a id=\"csv-link\" href=\"report.csv?" + HtmlEscape(FiltersQuery(f)) + "\">CSV</a></form>";
    return out;
}

// Up to two notes: hours already over but still waiting for the roll-up, and a range that reaches
// past the last finished hour. Returns an empty string when neither applies.
std::string Notes(const ReportData& data, const Filters& f, CivilHour current_hour) {
    std::string out;
    std::vector<CivilHour> pending;
    for (const auto& hour : data.pending) {
        // The running hour and later ones are expected to have raw rows still, so they are not
        // reported as missing; the open note covers them.
        if (hour.Index() < current_hour.Index()) {
            pending.push_back(hour);
        }
    }
    if (!pending.empty()) {
        out += "<p class=\"note\" id=\"pending-note\">" + std::to_string(pending.size()) +
               (pending.size() == 1 ? " hour" : " hours") +
               " of this range not rolled up yet, so missing from the numbers: ";
        // Names at most six hours, though the count above is the full one: with 8 pending the note
        // says 8 hours, lists six and ends in an ellipsis.
        for (std::size_t i = 0; i < pending.size() && i < 6; ++i) {
            out += (i > 0 ? ", " : "") + pending[i].Literal().substr(0, 16);
        }
        out += pending.size() > 6 ? ", …</p>" : ".</p>";
    }
    // `to` is not included, so a range ending exactly at the current hour holds finished hours
    // only and gets no note.
    if (f.to.Index() > current_hour.Index()) {
        out += "<p class=\"note\" id=\"open-note\">The range reaches into hours that have not ended (from " +
               current_hour.Literal().substr(0, 16) + " on).</p>";
    }
    return out;
}

Chart TrafficChart(const Summary& s, const Filters& f) {
    Chart chart{"traffic-chart", "Requests, responses, wins and impressions per hour", f.from, false, {}};
    // Draws one series per entry of kTrafficNames, with one value for each entry of by_hour. With
    // no traffic the four lines are still there.
    for (std::size_t k = 0; k < 4; ++k) {
        Series series{std::string(kTrafficNames[k]), std::string(PaletteColor(k)), {}};
        series.values.reserve(s.by_hour.size());
        for (const auto& c : s.by_hour) {
            const std::uint64_t v[] = {c.requests, c.responses, c.wins, c.impressions};
            series.values.push_back(static_cast<double>(v[k]));
        }
        chart.series.push_back(std::move(series));
    }
    return chart;
}

// Colours follow a DSP's position in the map and not its id, so the same DSP may change colour
// when a filter alters the set. Without any DSP the chart has no series.
Chart RevenueChart(const Summary& s, const Filters& f) {
    Chart chart{"revenue-chart", "Revenue per hour, stacked by DSP", f.from, true, {}};
    std::size_t k = 0;
    for (const auto& [bidderid, values] : s.revenue_by_dsp) {
        chart.series.push_back(
            Series{"DSP " + std::to_string(bidderid), std::string(PaletteColor(k++)), values});
    }
    return chart;
}

Chart VideoChart(const Summary& s, const Filters& f) {
    Chart chart{"video-chart", "Video player events per hour", f.from, false, {}};
    for (std::size_t e = 0; e < kVideoEvents.size(); ++e) {
        // The palette offset of 4 starts after the four traffic colours, so a video line does not
        // reuse the palette index of a traffic line. `s.video` is indexed in the order of
        // kVideoEvents.
        chart.series.push_back(
            Series{std::string(kVideoEvents[e]), std::string(PaletteColor(e + 4)), s.video[e]});
    }
    return chart;
}

// The chart is passed along with its finished SVG because the legend is drawn from the same
// series, which keeps names and colours in step. `title` and `extra` are inserted unescaped.
std::string Section(std::string_view title, const Chart& chart, std::string svg,
                    std::string_view extra = {}) {
    return "<section><h2>" + std::string(title) + "</h2>" + std::string(extra) + svg + Legend(chart) +
           "</section>";
}

std::string DspTable(const Summary& s, std::string_view in_currency) {
    std::string out = "<table id=\"dsp-table\" class=\"sortable\">" + TableHead("DSP", in_currency) + "<tbody>";
    for (const auto& [bidderid, counts] : s.by_dsp) {
        out += "<tr data-bidderid=\"" + std::to_string(bidderid) + "\">" +
               Cell(std::to_string(bidderid), std::to_string(bidderid)) + CountsCells(counts) + "</tr>";
    }
    // The total sits in tfoot, outside the rows the script sorts.
    return out + "</tbody><tfoot><tr><td>All</td>" + CountsCells(s.total) + "</tr></tfoot></table>";
}

// Rows come straight from the zone rows in their given order, while the footer uses the Summary's
// total and does not add up the rows above it.
std::string ZoneTable(const ReportData& data, const Summary& s, std::string_view in_currency) {
    std::string out = "<table id=\"zone-table\" class=\"sortable\">" + TableHead("Zone", in_currency) + "<tbody>";
    for (const auto& zone : data.zones) {
        out += "<tr data-zoneid=\"" + std::to_string(zone.zoneid) + "\">" +
               Cell(std::to_string(zone.zoneid), std::to_string(zone.zoneid)) + CountsCells(zone.counts) +
               "</tr>";
    }
    return out + "</tbody><tfoot><tr><td>All</td>" + CountsCells(s.total) + "</tr></tfoot></table>";
}

}  // namespace

std::string RenderPage(const ReportData& data, const Filters& filters, CivilHour current_hour,
                       std::string_view currency) {
    // The one place where the currency is escaped. The helpers below take this finished text, for
    // example " (USD)", and must not escape it again.
    const std::string in_currency = " (" + HtmlEscape(currency) + ")";
    const Summary s = Summarize(data, filters);
    const std::string range =
        filters.from.Literal().substr(0, 16) + " to " + filters.to.Literal().substr(0, 16);

    std::string out;
    // Saves repeated regrowth while appending; a longer page still grows past it.
    out.reserve(64 * 1024);
    out +=
        "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width,initial-scale=1\">"
        "<link rel=\"icon\" href=\"data:,\"><title>Orvane SSP report, " +
        range + "</title><style>" + std::string(kStyle) + "</style></head><body>";
    out += "<header><h1>Orvane SSP report: " + range + "</h1>" + Form(filters) + "</header><main>";
    out += Notes(data, filters, current_hour);

    const auto& t = s.total;
    out += "<dl class=\"tiles\">";
    out += Tile("total-requests", "Requests", std::to_string(t.requests), GroupedCount(t.requests));
    out += Tile("total-responses", "Responses", std::to_string(t.responses), GroupedCount(t.responses));
    out += Tile("total-wins", "Wins", std::to_string(t.wins), GroupedCount(t.wins));
    out +=
        Tile("total-impressions", "Impressions", std::to_string(t.impressions), GroupedCount(t.impressions));
    out += Tile("total-revenue", "Revenue" + in_currency, Fixed6(t.revenue), Money(t.revenue));
    // Rates are computed from the summed counts and are not averages of hourly rates: 105
    // responses to 160 requests give 0.656250, shown as 65.6 %.
    out += Tile("fill-rate", "Fill rate", Fixed6(t.FillRate()), Percent(t.FillRate()));
    out += Tile("win-rate", "Win rate", Fixed6(t.WinRate()), Percent(t.WinRate()));
    out +=
        Tile("completion-rate", "Video completion", Fixed6(s.CompletionRate()), Percent(s.CompletionRate()));
    out += "</dl>";

    // Kept in a variable because it is used twice, for the drawing and for the legend in Section.
    const auto traffic = TrafficChart(s, filters);
    out += Section("Traffic per hour", traffic, LineChart(traffic));
    const auto revenue = RevenueChart(s, filters);
    out += Section("Revenue per hour by DSP" + in_currency, revenue, StackedAreaChart(revenue));
    const auto video = VideoChart(s, filters);
    // VastQuery cannot filter by banner type, so with that filter set this chart covers more than
    // the rest of the page, and the reader is told so.
    out += Section("Video events per hour", video, LineChart(video),
                   filters.banner_type
                       ? "<p>Player events carry no banner type: this chart ignores that filter.</p>"
                       : "");

    out += "<div class=\"tables\"><section><h2>By DSP</h2><div class=\"scroll\">" + DspTable(s, in_currency) +
           "</div></section><section><h2>By zone</h2><div class=\"scroll\">" + ZoneTable(data, s, in_currency) +
           "</div></section></div>";
    out +=
        "<p>Fill rate: responses per request sent to a DSP. Win rate: wins per response. Video completion: "
        "complete events per start.</p>";
    // The script runs as soon as it is parsed, so it has to follow the tables it looks for.
    out += "</main><script>" + std::string(kScript) + "</script></body></html>";
    return out;
}

}  // namespace report
