#pragma once
// ASCII-only helpers (names and labels here are ASCII; no locale involved).

#include <cstddef>
#include <string_view>

namespace textfmt {

constexpr char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

constexpr bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

/// The index of the first byte of `s` that is one of the few bytes of `set`, or
/// npos. (std::string_view::find_first_of calls memchr once per byte of `s`.)
constexpr std::size_t FindFirstOf(std::string_view s, std::string_view set) {
    for (std::size_t i = 0; i < s.size(); ++i) {
        for (char c : set) {
            if (s[i] == c) {
                return i;
            }
        }
    }
    return std::string_view::npos;
}

}  // namespace textfmt
