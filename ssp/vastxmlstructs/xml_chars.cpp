/*
 * Converts between UTF-8 bytes and code points, six bits per continuation byte, leaving the test
 * for well-formed sequences to ValidSequenceLength and XML's own character rules to the caller.
 */
#include "ssp/vastxmlstructs/xml_chars.h"

#include "ssp/jsonwriter/utf8.h"

namespace vastxmlstructs {

Utf8Char DecodeUtf8At(std::string_view text, std::size_t pos) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data() + pos);
    if (p[0] < 0x80) {
        return {p[0], 1, true};
    }
    const std::size_t n = jsonwriter::ValidSequenceLength(p, text.size() - pos);
    // Length 1 lets a caller step past the bad byte and resume at the next one.
    if (n == 0) {
        return {0xFFFD, 1, false};
    }
    // The mask strips the length bits of the lead byte: for C3 A9, n is 2, C3 & 1F gives 3, and 3
    // << 6 | 29 gives E9.
    char32_t c = p[0] & (0x7F >> n);
    for (std::size_t i = 1; i < n; ++i) {
        c = (c << 6) | (p[i] & 0x3F);
    }
    return {c, n, true};
}

void AppendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace vastxmlstructs
