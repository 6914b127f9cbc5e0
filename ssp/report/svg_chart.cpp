/*
 * Draws line and stacked area charts as SVG text. Both chart functions first find the highest
 * value, build a Plot that maps point indexes and values to coordinates, then append the opening
 * tag, the axes and one shape per series. Names, colours, ids and titles pass through HtmlEscape
 * on their way into the markup. The legend is separate HTML that goes through the same series in
 * the same order.
 */
#include "ssp/report/svg_chart.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "ssp/report/text_format.h"

namespace report {

namespace {

constexpr double kWidth = 1000;
constexpr double kHeight = 200;
constexpr double kLeft = 72;
constexpr double kRight = 990;
constexpr double kTop = 12;
constexpr double kBottom = 172;
constexpr int kTicks = 4;
constexpr std::size_t kMaxXLabels = 8;

constexpr std::array<std::string_view, 20> kPalette = {
    "#4e79a7", "#f28e2b", "#e15759", "#76b7b2", "#59a14f", "#edc948", "#b07aa1",
    "#ff9da7", "#9c755f", "#bab0ac", "#1f77b4", "#ff7f0e", "#2ca02c", "#d62728",
    "#9467bd", "#8c564b", "#e377c2", "#7f7f7f", "#bcbd22", "#17becf",
};

// The smallest of 1, 1.5, 2, 2.5, 3, 4, 5, 6, 8 times a power of ten that makes kTicks steps reach `max`.
double TickStep(double max) {
    // Written as !(max > 0) so that NaN is caught too. An empty or all-zero chart gets steps of 1,
    // which keeps the logarithm and the later division by top_ defined.
    if (!(max > 0) || !std::isfinite(max)) {
        return 1;
    }
    const double raw = max / kTicks;
    // For max = 130, raw is 32.5 and magnitude 10; the first multiple to reach it is 4, so the
    // step is 40 and the axis ends at 160.
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 8.0, 10.0}) {
        if (m * magnitude >= raw) {
            return m * magnitude;
        }
    }
    return 10 * magnitude;
}

// The longest series sets the width of the chart, so shorter ones end before the right edge.
std::size_t PointCount(const Chart& chart) {
    std::size_t n = 0;
    for (const auto& s : chart.series) {
        n = std::max(n, s.values.size());
    }
    return n;
}

class Plot {
  public:
    Plot(std::size_t points, double max) : points_(points), step_(TickStep(max)), top_(step_ * kTicks) {}

    double X(std::size_t i) const {
        // A single point goes in the middle, as the formula below would divide by zero.
        if (points_ <= 1) {
            return (kLeft + kRight) / 2;
        }
        return kLeft + (kRight - kLeft) * static_cast<double>(i) / static_cast<double>(points_ - 1);
    }
    // SVG's y grows downwards, so 0 lies at kBottom and top_ at kTop: with top_ = 160, a value of
    // 40 lands at 172 - 160 * 0.25 = 132. Values outside the axis are held at its edge.
    double Y(double v) const { return kBottom - (kBottom - kTop) * std::clamp(v / top_, 0.0, 1.0); }
    double step() const { return step_; }

    void AppendPoint(std::string& out, std::size_t i, double v) const {
        AppendFixed(out, X(i), 1);
        out.push_back(',');
        AppendFixed(out, Y(v), 1);
        out.push_back(' ');
    }

  private:
    std::size_t points_;
    double step_;
    double top_;
};

std::string AxisLabel(double value, bool money) {
    // Small counts can give fractional steps, such as 0.5 for a maximum of 2; the integer cast
    // would cut these labels short.
    if (money || value != std::floor(value)) {
        return Money(value);
    }
    return GroupedCount(static_cast<std::uint64_t>(value));
}

void AppendOpen(std::string& out, const Chart& chart) {
    out += "<svg id=\"" + HtmlEscape(chart.id) + "\" class=\"chart\" role=\"img\" aria-label=\"" +
           HtmlEscape(chart.title) + "\" viewBox=\"0 0 ";
    AppendFixed(out, kWidth, 0);
    out += " ";
    AppendFixed(out, kHeight, 0);
    out += "\" data-points=\"" + std::to_string(PointCount(chart)) + "\">";
}

void AppendAxes(std::string& out, const Chart& chart, const Plot& plot) {
    out += "<g class=\"grid\">";
    for (int t = 0; t <= kTicks; ++t) {
        const double v = plot.step() * t;
        const double y = plot.Y(v);
        out += "<line x1=\"";
        AppendFixed(out, kLeft, 0);
        out += "\" x2=\"";
        AppendFixed(out, kRight, 0);
        out += "\" y1=\"";
        AppendFixed(out, y, 1);
        out += "\" y2=\"";
        AppendFixed(out, y, 1);
        out += "\"/><text x=\"";
        AppendFixed(out, kLeft - 6, 0);
        out += "\" y=\"";
        AppendFixed(out, y + 4, 1);
        out += "\" text-anchor=\"end\">" + AxisLabel(v, chart.money) + "</text>";
    }
    const std::size_t n = PointCount(chart);
    // Takes the smallest spacing that leaves at most kMaxXLabels labels. For 36 hours, a spacing
    // of 3 would need 12, so 6 is used, with 6 labels. Beyond 5760 hours the spacing stays at 720
    // and more labels appear.
    std::size_t every = 1;
    for (std::size_t candidate : {1, 2, 3, 6, 12, 24, 48, 72, 168, 336, 720}) {
        every = candidate;
        if ((n + candidate - 1) / candidate <= kMaxXLabels) {
            break;
        }
    }
    for (std::size_t i = 0; i < n; i += every) {
        const auto hour = chart.first_hour.Plus(static_cast<std::int64_t>(i));
        const auto literal = hour.Literal();  // YYYY-MM-DD HH:00:00
        out += "<text x=\"";
        AppendFixed(out, plot.X(i), 1);
        out += "\" y=\"";
        AppendFixed(out, kBottom + 18, 0);
        // Characters 5 to 15 drop the year and the seconds: "2024-03-04 05:00:00" becomes "03-04
        // 05:00".
        out += "\" text-anchor=\"middle\">" + literal.substr(5, 11) + "</text>";
    }
    out += "</g>";
}

void AppendSeriesOpen(std::string& out, std::string_view element, const Series& s, std::size_t points) {
    out += "<";
    out += element;
    out += " class=\"series\" data-series=\"" + HtmlEscape(s.name) + "\" data-points=\"" +
           std::to_string(points) + "\" ";
}

}  // namespace

// Colours repeat after 20, so index 20 gets the first one again.
std::string_view PaletteColor(std::size_t i) { return kPalette[i % kPalette.size()]; }

std::string LineChart(const Chart& chart) {
    double max = 0;
    for (const auto& s : chart.series) {
        for (double v : s.values) {
            max = std::max(max, v);
        }
    }
    const std::size_t n = PointCount(chart);
    Plot plot(n, max);
    std::string out;
    // A size estimate to save reallocations; a longer text still fits, as the string grows.
    out.reserve(256 + chart.series.size() * n * 14);
    AppendOpen(out, chart);
    AppendAxes(out, chart, plot);
    for (const auto& s : chart.series) {
        AppendSeriesOpen(out, "polyline", s, s.values.size());
        out += "fill=\"none\" stroke=\"" + HtmlEscape(s.color) + "\" stroke-width=\"2\" points=\"";
        for (std::size_t i = 0; i < s.values.size(); ++i) {
            plot.AppendPoint(out, i, s.values[i]);
        }
        out += "\"><title>" + HtmlEscape(s.name) + "</title></polyline>";
    }
    out += "</svg>";
    return out;
}

std::string StackedAreaChart(const Chart& chart) {
    const std::size_t n = PointCount(chart);
    // base is the upper edge of the series drawn so far, top that of the current one. Before
    // drawing, top first collects the full stack to find the axis maximum.
    std::vector<double> base(n, 0.0);
    std::vector<double> top(n, 0.0);
    for (const auto& s : chart.series) {
        for (std::size_t i = 0; i < s.values.size(); ++i) {
            top[i] += std::max(0.0, s.values[i]);
        }
    }
    // With no points there is no largest element to dereference.
    Plot plot(n, n == 0 ? 0 : *std::max_element(top.begin(), top.end()));
    std::string out;
    // Twice the line chart's estimate per point, since a band writes each index on both its edges.
    out.reserve(256 + chart.series.size() * n * 28);
    AppendOpen(out, chart);
    AppendAxes(out, chart, plot);
    for (const auto& s : chart.series) {
        AppendSeriesOpen(out, "polygon", s, n);
        out += "fill=\"" + HtmlEscape(s.color) + "\" fill-opacity=\"0.85\" stroke=\"none\" points=\"";
        for (std::size_t i = 0; i < n; ++i) {
            // Overwrites the totals collected above. Values 2 and 3 at one point give bands from 0
            // to 2 and from 2 to 5. A series that is too short counts as 0, and so do negative
            // values, as in the first pass.
            top[i] = base[i] + (i < s.values.size() ? std::max(0.0, s.values[i]) : 0.0);
            plot.AppendPoint(out, i, top[i]);
        }
        // Goes back from right to left along the lower edge, so that the polygon closes without
        // crossing itself. The test comes before the decrement takes effect, which lets an
        // unsigned i stop at 0.
        for (std::size_t i = n; i-- > 0;) {
            plot.AppendPoint(out, i, base[i]);
        }
        out += "\"><title>" + HtmlEscape(s.name) + "</title></polygon>";
        // The next series stands on this one's upper edge.
        base = top;
    }
    out += "</svg>";
    return out;
}

std::string Legend(const Chart& chart) {
    std::string out = "<ul class=\"legend\" data-chart=\"" + HtmlEscape(chart.id) + "\">";
    for (const auto& s : chart.series) {
        out += "<li><span class=\"swatch\" style=\"background:" + HtmlEscape(s.color) + "\"></span>" +
               HtmlEscape(s.name) + "</li>";
    }
    out += "</ul>";
    return out;
}

}  // namespace report
