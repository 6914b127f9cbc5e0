/*
 * Builds a metrics page by appending to one string. Callers write a family's head first and its
 * samples after it; nothing here checks that order. Series writes a sample up to the space before
 * its value, and the calling method adds the value and the line feed. Help texts and label values
 * are escaped, but names and types go out as given.
 */
#include "ssp/metrics/exposition.h"

#include <charconv>
#include <cmath>

#include "ssp/metrics/histogram.h"

namespace metrics {
namespace {

// Quotes stay as they are, since help text is not quoted; a raw line feed would end the comment
// line and leave the rest to be parsed as a sample.
void AppendHelp(std::string& out, std::string_view help) {
    for (char c : help) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out.push_back(c);
        }
    }
}

}  // namespace

std::string EscapeLabelValue(std::string_view v) {
    std::string out;
    out.reserve(v.size());
    // One pass over the input, so added backslashes are not escaped again: a"b becomes a\"b.
    for (char c : v) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c == '\n') {
            out += "\\n";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

std::string FormatValue(double v) {
    if (std::isnan(v)) {
        return "NaN";
    }
    if (std::isinf(v)) {
        return v > 0 ? "+Inf" : "-Inf";
    }
    // The longest shortest-form double takes 24 characters, as in -2.2250738585072014e-308, so the
    // conversion always fits and ec needs no check.
    char buf[32];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general);
    return std::string(buf, end);
}

void Exposition::Family(std::string_view name, std::string_view type, std::string_view help) {
    out_ += "# HELP ";
    out_ += name;
    out_.push_back(' ');
    AppendHelp(out_, help);
    out_ += "\n# TYPE ";
    out_ += name;
    out_.push_back(' ');
    out_ += type;
    out_.push_back('\n');
}

void Exposition::Series(std::string_view name, std::string_view suffix, std::initializer_list<Label> labels,
                        std::string_view extra_name, std::string_view extra_value) {
    out_ += name;
    out_ += suffix;
    // With no labels the braces are left out: "name 5" rather than "name{} 5".
    if (labels.size() == 0 && extra_name.empty()) {
        out_.push_back(' ');
        return;
    }
    out_.push_back('{');
    bool first = true;
    auto add = [&](std::string_view n, std::string_view v) {
        if (!first) {
            out_.push_back(',');
        }
        first = false;
        out_ += n;
        out_ += "=\"";
        out_ += EscapeLabelValue(v);
        out_.push_back('"');
    };
    for (const Label& l : labels) {
        add(l.first, l.second);
    }
    if (!extra_name.empty()) {
        add(extra_name, extra_value);
    }
    out_ += "} ";
}

void Exposition::Sample(std::string_view name, std::initializer_list<Label> labels, std::uint64_t value) {
    Series(name, {}, labels);
    out_ += std::to_string(value);
    out_.push_back('\n');
}

void Exposition::Sample(std::string_view name, std::initializer_list<Label> labels, double value) {
    Series(name, {}, labels);
    out_ += FormatValue(value);
    out_.push_back('\n');
}

// Expects kHistogramCells cells: one count per bound, one for +Inf, and the sum in the last.
// Counts are separate per bucket and added up here, so 3, 2, 1 is written as 3, 5, 6.
void Exposition::Histogram(std::string_view name, std::initializer_list<Label> labels,
                           const std::uint64_t* cells) {
    std::uint64_t cumulative = 0;
    for (std::size_t i = 0; i <= kLatencyBoundsUs.size(); ++i) {
        cumulative += cells[i];
        // Bounds are in microseconds: 2500 becomes "0.0025".
        const std::string le = i < kLatencyBoundsUs.size()
                                   ? FormatValue(static_cast<double>(kLatencyBoundsUs[i]) / 1e6)
                                   : "+Inf";
        Series(name, "_bucket", labels, "le", le);
        out_ += std::to_string(cumulative);
        out_.push_back('\n');
    }
    Series(name, "_sum", labels);
    out_ += FormatValue(static_cast<double>(cells[kHistogramCells - 1]) / 1e6);
    out_.push_back('\n');
    Series(name, "_count", labels);
    // After the loop the running total includes +Inf, so _count always equals the last bucket.
    out_ += std::to_string(cumulative);
    out_.push_back('\n');
}

}  // namespace metrics
