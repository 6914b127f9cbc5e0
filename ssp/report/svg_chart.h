#pragma once
// Inline SVG charts over a run of clock hours, drawn as text by the service.

#include <string>
#include <string_view>
#include <vector>

#include "ssp/report/filters.h"

namespace report {

struct Series {
    std::string name;
    std::string color;           // a CSS colour of our own palette
    std::vector<double> values;  // one per hour of the chart
};

struct Chart {
    std::string id;     // the svg element's id
    std::string title;  // its accessible name
    CivilHour first_hour;
    bool money = false;  // axis labels with two decimals
    std::vector<Series> series;
};

/// One polyline per series, points at each hour, axes and grid.
std::string LineChart(const Chart& chart);

/// One polygon per series, each stacked on the ones before it (top edge left to
/// right, then the bottom edge back), so the top line is the total.
std::string StackedAreaChart(const Chart& chart);

/// The HTML legend of a chart's series.
std::string Legend(const Chart& chart);

/// The i-th colour of a palette that stays distinct for 20 series.
std::string_view PaletteColor(std::size_t i);

}  // namespace report
