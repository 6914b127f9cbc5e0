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

}  // namespace metrics
