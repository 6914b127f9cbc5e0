/*
 * Renders the page and the text totals from one small hand-made data set and checks the output as
 * text. The expected totals follow from Sample and the length given to Range, so a change to
 * either moves the numbers in several tests. The helpers cut an element out of the HTML, list the
 * series drawn in a chart and read one data-value. They match the exact attribute order of the
 * markup, so reordering attributes breaks them even when the page looks the same.
 */
#include "ssp/report/page.h"

#include <gtest/gtest.h>

#include <regex>

#include "ssp/report/summary.h"
#include "ssp/report/totals_table.h"

namespace report {
namespace {

const CivilHour kFrom{2024, 3, 4, 10};

// The end is exclusive: Range(6) covers 10:00 to 15:00, six hours.
Filters Range(int hours) {
    Filters f;
    f.from = kFrom;
    f.to = kFrom.Plus(hours);
    return f;
}

// Within Range(6) the hourly rows add up to 100+50+10 = 160 requests, 80+20+5 = 105 responses, 16
// wins, 15 impressions and 15.25 revenue. The zone rows add up to the same, as the two describe
// the same traffic.
ReportData Sample() {
    ReportData d;
    d.hours = {
        {kFrom, 1, {100, 80, 10, 9, 12.5}},
        {kFrom, 2, {50, 20, 5, 5, 2.25}},
        {kFrom.Plus(3), 1, {10, 5, 1, 1, 0.5}},
        {kFrom.Plus(-1), 1, {1000, 1000, 1000, 1000, 1000}},  // outside the range: left out
    };
    d.zones = {{42, {110, 85, 11, 10, 13.0}}, {43, {50, 20, 5, 5, 2.25}}};
    // Starts add up to 50 over two hours against 30 completes. "pause" is not a charted event and
    // must not affect any number.
    d.vast = {
        {kFrom, "start", 40}, {kFrom, "complete", 30}, {kFrom.Plus(1), "start", 10}, {kFrom, "pause", 99}};
    // One hour inside a six-hour range and one far outside it, so that the current hour decides
    // how many are noted.
    d.pending = {kFrom.Plus(2), kFrom.Plus(30)};
    return d;
}

// The element of `html` that opens with `<tag ... id="id"` up to its end tag.
std::string Element(const std::string& html, const std::string& tag, const std::string& id) {
    // Finds the element only if id is the first attribute after the tag name.
    const auto start = html.find("<" + tag + " id=\"" + id + "\"");
    if (start == std::string::npos) {
        return "";
    }
    // Stops at the first end tag of that name, so an element nesting its own kind would be cut
    // short. The end tag itself is left out.
    const auto end = html.find("</" + tag + ">", start);
    return html.substr(start, end - start);
}

struct SeriesShape {
    std::string element;
    std::string name;
    std::size_t points;
};

std::vector<SeriesShape> Shapes(const std::string& svg) {
    std::vector<SeriesShape> out;
    // Expects class, data-series and points in this order; other attributes may stand only between
    // the last two. Static, so the pattern is compiled once.
    static const std::regex kSeries(
        R"re(<(polyline|polygon) class="series" data-series="([^"]*)"[^>]* points="([^"]*)")re");
    for (std::sregex_iterator it(svg.begin(), svg.end(), kSeries), end; it != end; ++it) {
        const std::string points = (*it)[3];
        // Each point is an "x,y" pair, so the commas in the list count the points.
        out.push_back(
            {(*it)[1], (*it)[2], static_cast<std::size_t>(std::count(points.begin(), points.end(), ','))});
    }
    return out;
}

std::string DataValue(const std::string& html, const std::string& id) {
    static const std::regex kValue(R"re(data-value="([^"]*)")re");
    std::smatch m;
    const auto at = html.find("id=\"" + id + "\"");
    // Looks only at the 200 characters from the id on, which keeps a tile without a value from
    // borrowing one much further down. An unknown id gives an empty string.
    std::string rest = at == std::string::npos ? "" : html.substr(at, 200);
    return std::regex_search(rest, m, kValue) ? m[1].str() : "";
}

TEST(Page, TotalsAndRatesOverTheRange) {
    const auto html = RenderPage(Sample(), Range(6), kFrom.Plus(6));
    EXPECT_EQ(DataValue(html, "total-requests"), "160");
    EXPECT_EQ(DataValue(html, "total-responses"), "105");
    EXPECT_EQ(DataValue(html, "total-wins"), "16");
    EXPECT_EQ(DataValue(html, "total-impressions"), "15");
    EXPECT_EQ(DataValue(html, "total-revenue"), "15.250000");
    EXPECT_EQ(DataValue(html, "fill-rate"), "0.656250");
    // 16 wins per 105 responses.
    EXPECT_EQ(DataValue(html, "win-rate"), "0.152381");
    EXPECT_EQ(DataValue(html, "completion-rate"), "0.600000");  // 30 complete per 50 starts
    EXPECT_NE(html.find(">15.25</dd>"), std::string::npos);
    EXPECT_NE(html.find(">65.6 %</dd>"), std::string::npos);
    // Per DSP: bidder 1's two hours in the range, revenue 13.
    const auto dsp = Element(html, "table", "dsp-table");
    // DSP 1 has 100 + 10 requests in the range; its 1000 in the hour before must not show up.
    EXPECT_NE(dsp.find("<tr data-bidderid=\"1\"><td data-value=\"1\">1</td><td data-value=\"110\">110</td>"),
              std::string::npos)
        << dsp;
    EXPECT_NE(dsp.find("data-value=\"13.000000\">13.00<"), std::string::npos);
    EXPECT_NE(Element(html, "table", "zone-table").find("data-zoneid=\"43\""), std::string::npos);
}

TEST(Page, ChartsHaveOneSeriesPerLineAndAPointPerHour) {
    const auto html = RenderPage(Sample(), Range(6), kFrom.Plus(6));
    const auto traffic = Shapes(Element(html, "svg", "traffic-chart"));
    ASSERT_EQ(traffic.size(), 4u);
    EXPECT_EQ(traffic[0].name, "requests");
    for (const auto& s : traffic) {
        EXPECT_EQ(s.element, "polyline");
        // Hours without rows still get a point, though the sample has traffic in only two of the
        // six.
        EXPECT_EQ(s.points, 6u) << s.name;
    }
    const auto revenue = Shapes(Element(html, "svg", "revenue-chart"));
    ASSERT_EQ(revenue.size(), 2u);  // DSPs 1 and 2
    EXPECT_EQ(revenue[1].name, "DSP 2");
    for (const auto& s : revenue) {
        EXPECT_EQ(s.element, "polygon");
        EXPECT_EQ(s.points, 12u) << s.name;  // the top edge and the bottom edge back
    }
    const auto video = Shapes(Element(html, "svg", "video-chart"));
    ASSERT_EQ(video.size(), 5u);
    // The series keep the order of playback, from start to complete.
    EXPECT_EQ(video[4].name, "complete");
    EXPECT_EQ(video[0].points, 6u);
}

TEST(Page, NotesHoursNotRolledUpAndHoursNotEnded) {
    // The clock is past both pending hours, so both count.
    const auto done = RenderPage(Sample(), Range(6), kFrom.Plus(40));
    // Hour +30 lies outside the page's range only if the query returned it; the
    // note lists what the query found before the current hour.
    EXPECT_NE(done.find("id=\"pending-note\">2 hours of this range not rolled up yet"), std::string::npos);
    EXPECT_EQ(done.find("open-note"), std::string::npos);
    // Now only hour +2 is over, and the range end at +6 lies beyond the clock at +3, so both notes
    // appear.
    const auto open = RenderPage(Sample(), Range(6), kFrom.Plus(3));
    EXPECT_NE(open.find("id=\"pending-note\">1 hour of this range"), std::string::npos);
    EXPECT_NE(open.find("id=\"open-note\""), std::string::npos);
    // A range that ends exactly at the current hour, with nothing pending, needs no note.
    const auto clean = RenderPage(ReportData{}, Range(24), kFrom.Plus(24));
    EXPECT_EQ(clean.find("class=\"note\""), std::string::npos);
}

TEST(Page, SelfContained) {
    const auto html = RenderPage(Sample(), Range(24), kFrom.Plus(24));
    // An xmlns address on the inline SVG would also fail this; HTML does not need one.
    for (const char* outside : {"http:", "https:", "//", "src=", "@import", "url("}) {
        // "//" may only appear inside the embedded script's comments, which it has none of.
        EXPECT_EQ(html.find(outside), std::string::npos) << outside;
    }
    EXPECT_NE(html.find("href=\"report.csv?from=2024-03-04%2010%3A00%3A00&amp;to="), std::string::npos);
}

TEST(Page, EmptyRangeStillDrawsEveryChart) {
    const auto html = RenderPage(ReportData{}, Range(1), kFrom.Plus(1));
    EXPECT_EQ(Shapes(Element(html, "svg", "traffic-chart")).size(), 4u);
    EXPECT_EQ(Shapes(Element(html, "svg", "revenue-chart")).size(), 0u);
    // No requests means a zero divisor; the rate must come out as 0 and not as NaN.
    EXPECT_EQ(DataValue(html, "fill-rate"), "0.000000");
}

TEST(Page, NamesTheCurrencyWhereverItShowsMoney) {
    const auto html = RenderPage(Sample(), Range(6), kFrom.Plus(6), "EUR");
    EXPECT_NE(html.find("<dt>Revenue (EUR)</dt>"), std::string::npos);
    EXPECT_NE(html.find("<h2>Revenue per hour by DSP (EUR)</h2>"), std::string::npos);
    EXPECT_NE(html.find("<th>Revenue (EUR)</th>"), std::string::npos);
    // Shows that the default currency is not written into any part of the markup.
    EXPECT_EQ(html.find("USD"), std::string::npos);
    EXPECT_NE(RenderPage(Sample(), Range(6), kFrom.Plus(6)).find("<dt>Revenue (USD)</dt>"), std::string::npos);
}

// The text table must agree with the page on the same input. The spacing in the expected lines
// pins the column widths as well as the numbers.
TEST(TotalsTable, SameTotalsAsThePage) {
    const auto text = RenderTotalsTable(Sample(), Range(6), kFrom.Plus(6));
    EXPECT_NE(text.find("range 2024-03-04 10:00:00 to 2024-03-04 16:00:00"), std::string::npos) << text;
    EXPECT_NE(text.find("1 hour(s) of the range not rolled up yet"), std::string::npos);
    EXPECT_NE(text.find("all       160        105    16           15    15.25     65.6 %    15.2 %"),
              std::string::npos)
        << text;
    // The zeros are the quartile events, which the sample lacks; 30 completes per 50 starts make
    // 60.0 %.
    EXPECT_NE(text.find("events     50              0         0              0        30      60.0 %"),
              std::string::npos)
        << text;
}

}  // namespace
}  // namespace report
