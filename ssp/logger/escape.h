#pragma once
// What a value may put into a diagnostics line: nothing that ends the line or
// speaks to a terminal, and not more than an operator can read.

#include <cstddef>
#include <string>
#include <string_view>

namespace logger {

/// Appends `value` to `out` with line feed, carriage return and tab as \n, \r and
/// \t, every other C0 byte, DEL and C1 character (U+0080-U+009F, as its two
/// bytes) as \xNN, and each byte that is not part of valid UTF-8 as \xNN.
/// Backslashes stay as they are, so JSON and other ordinary text is unchanged.
/// Past `max_bytes` bytes of `value` (0: no limit) the rest is left out, at a
/// character boundary, and "...[cut: N bytes]" (N: the whole value's length)
/// follows.
void AppendEscaped(std::string& out, std::string_view value, std::size_t max_bytes);

}  // namespace logger
