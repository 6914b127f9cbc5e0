#pragma once
// Decoding of XML character data as the lenient reader does it.

#include <string>
#include <string_view>

namespace vastxml {

/// Bytes that may appear in names (lenient: every non-ASCII byte counts).
constexpr bool IsNameByte(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == ':' || c == '.' || c == '-' || c >= 0x80;
}

/// Appends `raw` with line ends normalised ("\r\n" and "\r" become "\n") and, when
/// `resolve_references`, the five predefined entities and character references resolved.
/// References that are unknown, malformed or name a character XML does not allow are kept
/// as written.
void AppendDecodedText(std::string& out, std::string_view raw, bool resolve_references);

}  // namespace vastxml
