#pragma once
// Reading an exposition back: series text ("name{labels}") to value. For tests,
// benchmarks and tools that check what a scrape says.

#include <map>
#include <string>
#include <string_view>

namespace metrics {

/// Every sample line of `text`, keyed by everything before its value (the name
/// and the label set exactly as written). Comment and malformed lines are skipped.
std::map<std::string, double, std::less<>> ParseSamples(std::string_view text);

/// The sum of the series named `name` (or exactly `name` with its labels, when it
/// has some) over every label set: "x" adds up "x" and every "x{...}".
double SumOf(const std::map<std::string, double, std::less<>>& samples, std::string_view name);

}  // namespace metrics
