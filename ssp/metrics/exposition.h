#pragma once
// Prometheus text exposition format 0.0.4: families with their HELP and TYPE
// lines, samples with escaped label values, histograms with cumulative buckets.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace metrics {

using Label = std::pair<std::string_view, std::string_view>;

class Exposition {
  public:
    /// Starts a family; `type` is "counter", "gauge" or "histogram".
    void Family(std::string_view name, std::string_view type, std::string_view help);
    void Sample(std::string_view name, std::initializer_list<Label> labels, std::uint64_t value);
    void Sample(std::string_view name, std::initializer_list<Label> labels, double value);
    /// One histogram series from its cells (per-bucket counts, +Inf, sum in
    /// microseconds), written in seconds.
    void Histogram(std::string_view name, std::initializer_list<Label> labels, const std::uint64_t* cells);

    const std::string& text() const { return out_; }
    std::string Take() { return std::move(out_); }

  private:
    void Series(std::string_view name, std::string_view suffix, std::initializer_list<Label> labels,
                std::string_view extra_name = {}, std::string_view extra_value = {});

    std::string out_;
};

/// Escapes a label value (backslash, double quote, line feed).
std::string EscapeLabelValue(std::string_view v);
/// A sample value: shortest round-trip form, "+Inf"/"-Inf"/"NaN" where needed.
std::string FormatValue(double v);

}  // namespace metrics
