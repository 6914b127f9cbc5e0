#pragma once
// Character rules of XML 1.0 over UTF-8 text, shared by the VAST reader and writer.

#include <cstddef>
#include <string>
#include <string_view>

namespace vastxmlstructs {

/// One character of UTF-8 text. Bytes that do not start a well-formed sequence come back
/// one at a time with `valid` false.
struct Utf8Char {
    char32_t code = 0;
    std::size_t length = 1;
    bool valid = false;
};

/// Decodes the character at byte `pos` of `text` (pos < text.size()).
Utf8Char DecodeUtf8At(std::string_view text, std::size_t pos);

/// True for the characters XML 1.0 allows in a document.
constexpr bool IsXmlChar(char32_t c) {
    return c == 0x09 || c == 0x0A || c == 0x0D || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

/// Appends the UTF-8 form of a valid code point.
void AppendUtf8(std::string& out, char32_t c);

}  // namespace vastxmlstructs
