#pragma once
// Reading the values that links carry in their query strings.

#include <cstdint>
#include <string>
#include <string_view>

namespace service {

/// The first value of `key` in `raw_query` after standard query decoding ("%XX"
/// escapes become bytes, "+" a blank); empty text when the key is absent. Pairs
/// holding a malformed escape are skipped, as if they were not there.
std::string QueryValue(std::string_view raw_query, std::string_view key);

/// An optional sign followed by decimal digits; any other text, empty text
/// included, gives 0, and a number beyond the signed 64-bit range the nearest limit.
std::int64_t ParseInteger(std::string_view text);

/// A decimal number, plain or with an exponent, with an optional sign. Text that
/// does not parse (including "inf", "nan" and hexadecimal forms) or overflows gives 0.
double ParsePrice(std::string_view text);

}  // namespace service
