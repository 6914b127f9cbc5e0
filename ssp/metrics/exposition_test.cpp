/*
 * Feeds small inputs to Exposition and ParseSamples and checks both directions of the text format.
 * The first two tests compare the written text byte for byte. The histogram test writes through
 * Exposition, reads back through ParseSamples, and so depends on both.
 */
#include "ssp/metrics/exposition.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ssp/metrics/histogram.h"
#include "ssp/metrics/samples.h"

namespace metrics {
namespace {

TEST(Exposition, EscapesLabelValuesAndHelpText) {
    Exposition x;
    x.Family("m_total", "counter", "line one\nback\\slash");
    x.Sample("m_total", {{"a", "q\"uote"}, {"b", "new\nline\\"}}, std::uint64_t{7});
    x.Sample("m_total", {}, 0.25);
    EXPECT_EQ(x.text(),
              "# HELP m_total line one\\nback\\\\slash\n"
              "# TYPE m_total counter\n"
              "m_total{a=\"q\\\"uote\",b=\"new\\nline\\\\\"} 7\n"
              "m_total 0.25\n");
}

TEST(Exposition, FormatsSpecialValues) {
    const std::vector<std::pair<double, std::string>> cases{
        {0.0, "0"}, {1.5, "1.5"}, {1e-06, "1e-06"}, {1.0 / 0.0, "+Inf"}, {-1.0 / 0.0, "-Inf"}};
    for (const auto& [v, text] : cases) {
        EXPECT_EQ(FormatValue(v), text) << v;
    }
    EXPECT_EQ(FormatValue(std::nan("")), "NaN");
}

TEST(Exposition, HistogramBucketsAreCumulativeAndInSeconds) {
    std::vector<std::uint64_t> cells(kHistogramCells, 0);
    cells[BucketOf(400)] += 1;         // 0.0005 bucket
    cells[BucketOf(1'000)] += 2;       // exactly on the 1 ms bound
    cells[BucketOf(60'000'000)] += 1;  // beyond the last bound: +Inf only
    // The last cell is the sum in microseconds: 60,002,400 here, which the scrape text must show
    // as 60.0024 seconds.
    cells[kHistogramCells - 1] = 400 + 2'000 + 60'000'000;
    Exposition x;
    x.Histogram("h_seconds", {{"dsp", "7"}}, cells.data());
    const auto s = ParseSamples(x.text());
    EXPECT_EQ(s.at("h_seconds_bucket{dsp=\"7\",le=\"0.0005\"}"), 1);
    EXPECT_EQ(s.at("h_seconds_bucket{dsp=\"7\",le=\"0.001\"}"), 3);
    EXPECT_EQ(s.at("h_seconds_bucket{dsp=\"7\",le=\"10\"}"), 3);
    EXPECT_EQ(s.at("h_seconds_bucket{dsp=\"7\",le=\"+Inf\"}"), 4);
    EXPECT_EQ(s.at("h_seconds_count{dsp=\"7\"}"), 4);
    EXPECT_DOUBLE_EQ(s.at("h_seconds_sum{dsp=\"7\"}"), 60.0024);
    // One series per finite bound, plus the +Inf bucket, the sum and the count: 14 + 3 = 17.
    EXPECT_EQ(s.size(), kLatencyBoundsUs.size() + 3);
}

// The quoted label holds a space, so a line can't be cut at its first space. The last line has no
// line feed and must still be read.
TEST(Samples, SkipsCommentsAndMalformedLines) {
    const auto s = ParseSamples("# HELP a x\na 1\nb{l=\"x y\"} 2.5\nbroken\nc notanumber\n\nd 3");
    EXPECT_EQ(s.size(), 3u);
    EXPECT_EQ(s.at("a"), 1);
    EXPECT_EQ(s.at("b{l=\"x y\"}"), 2.5);
    EXPECT_EQ(s.at("d"), 3);
}

}  // namespace
}  // namespace metrics
