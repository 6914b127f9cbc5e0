#pragma once
// Numbers and text as the report pages, tables and CSV write them.

#include <cstdint>
#include <string>
#include <string_view>

namespace report {

/// 1234567 -> "1,234,567".
std::string GroupedCount(std::uint64_t value);
/// Two decimals with grouping: 1234.5 -> "1,234.50".
std::string Money(double value);
/// A share as a percentage with one decimal: 0.1234 -> "12.3 %".
std::string Percent(double share);
/// Six decimals, no grouping: the exact figure behind a rounded one.
std::string Fixed6(double value);
/// Fixed decimals without grouping, for SVG coordinates.
void AppendFixed(std::string& out, double value, int decimals);

/// Text safe inside HTML elements and quoted attributes.
std::string HtmlEscape(std::string_view text);

}  // namespace report
