/*
 * Splits exposition text into a map from series text to value, which SumOf then adds up by metric
 * name.
 */
#include "ssp/metrics/samples.h"

#include <cstdlib>
#include <string>

namespace metrics {

std::map<std::string, double, std::less<>> ParseSamples(std::string_view text) {
    std::map<std::string, double, std::less<>> out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // Taken off before any continue, so a skipped line still moves the loop on.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (line.empty() || line.front() == '#') {
            continue;
        }
        // The value follows the last space (label values may hold spaces).
        const auto space = line.rfind(' ');
        if (space == std::string_view::npos || space == 0) {
            continue;
        }
        const std::string value(line.substr(space + 1));
        char* parsed_end = nullptr;
        const double v = std::strtod(value.c_str(), &parsed_end);
        // strtod stops at the first character it cannot use, so "12abc" is skipped and not read as
        // 12.
        if (parsed_end != value.c_str() + value.size()) {
            continue;
        }
        // emplace keeps the first value when a series is repeated.
        out.emplace(std::string(line.substr(0, space)), v);
    }
    return out;
}

double SumOf(const std::map<std::string, double, std::less<>>& samples, std::string_view name) {
    double total = 0;
    for (const auto& [series, value] : samples) {
        // The '{' test keeps "x" from matching "x_total{...}".
        if (series == name || (series.starts_with(name) && series.size() > name.size() && series[name.size()] == '{')) {
            total += value;
        }
    }
    return total;
}

}  // namespace metrics
