/*
 * Turns counts, amounts and shares into the text of the report output and escapes text for HTML.
 * The floating-point formatters share AppendFixed, which evens out non-finite and negative-zero
 * values, and thousands commas are put in afterwards on the finished digits.
 */
#include "ssp/report/text_format.h"

#include <charconv>
#include <cmath>

namespace report {

namespace {

std::string Group(std::string digits) {
    const bool negative = !digits.empty() && digits.front() == '-';
    const std::size_t first = negative ? 1 : 0;
    // Walks from the right, so an insertion never shifts a position still to come. The index is
    // signed because a text under three characters starts below zero. The bound keeps a comma from
    // following the sign: -123 stays as it is, -1234 becomes -1,234.
    for (auto i = static_cast<std::ptrdiff_t>(digits.size()) - 3; i > static_cast<std::ptrdiff_t>(first);
         i -= 3) {
        digits.insert(static_cast<std::size_t>(i), 1, ',');
    }
    return digits;
}

std::string FixedText(double value, int decimals) {
    std::string out;
    AppendFixed(out, value, decimals);
    return out;
}

}  // namespace

void AppendFixed(std::string& out, double value, int decimals) {
    if (!std::isfinite(value)) {
        value = 0;
    }
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
    if (ec != std::errc()) {
        out += "0";
        return;
    }
    std::string_view text(buf, static_cast<std::size_t>(end - buf));
    // At two decimals -0.001 comes out as -0.00; with nothing but zeros left, the sign goes.
    if (text.starts_with('-') && text.find_first_not_of("-0.") == std::string_view::npos) {
        text.remove_prefix(1);  // no "-0.00"
    }
    out += text;
}

std::string GroupedCount(std::uint64_t value) { return Group(std::to_string(value)); }

std::string Money(double value) {
    auto text = FixedText(value, 2);
    const auto dot = text.find('.');
    return Group(text.substr(0, dot)) + text.substr(dot);
}

std::string Percent(double share) { return FixedText(share * 100.0, 1) + " %"; }

std::string Fixed6(double value) { return FixedText(value, 6); }

std::string HtmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // One pass over the input, so the ampersand of an entity just written is not escaped again.
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out.push_back(c);
        }
    }
    return out;
}

}  // namespace report
