/*
 * Decodes raw character data into text by copying runs of ordinary bytes whole and stopping only
 * at the bytes that need a decision. AppendDecodedText drives the scan and hands each "&" to
 * AppendReference, which either appends one character and reports how many input bytes it used, or
 * appends nothing and reports 0. No state is kept between calls, and `out` is only appended to.
 */
#include "ssp/vastxml/xml_text.h"

#include <cstdint>

#include "ssp/vastxmlstructs/xml_chars.h"

namespace vastxml {
namespace {

int DigitValue(char c, int base) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (base == 16 && c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (base == 16 && c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

/// Resolves the reference starting with "&" at `raw[i]`. On success appends its character
/// and returns the length of the reference; returns 0 when it has to stay as written.
std::size_t AppendReference(std::string& out, std::string_view raw, std::size_t i) {
    std::size_t j = i + 1;
    if (j < raw.size() && raw[j] == '#') {
        ++j;
        int base = 10;
        // Only a lower-case "x" selects base 16: in "&#X41;" the digit loop stops at "X" at once,
        // so the reference counts as having no digits.
        if (j < raw.size() && raw[j] == 'x') {
            base = 16;
            ++j;
        }
        const std::size_t digits = j;
        std::uint32_t code = 0;
        bool too_big = false;
        for (int d; j < raw.size() && (d = DigitValue(raw[j], base)) >= 0; ++j) {
            code = code * base + d;
            // Clamping after each digit keeps the next step within 32 bits (0x10FFFF * 16 + 15),
            // while `too_big` remembers the excess, which the clamped value no longer shows.
            if (code > 0x10FFFF) {
                too_big = true;
                code = 0x10FFFF;
            }
        }
        if (j == digits || j >= raw.size() || raw[j] != ';' || too_big ||
            !vastxmlstructs::IsXmlChar(static_cast<char32_t>(code))) {
            return 0;
        }
        vastxmlstructs::AppendUtf8(out, static_cast<char32_t>(code));
        return j + 1 - i;
    }
    while (j < raw.size() && IsNameByte(static_cast<unsigned char>(raw[j]))) {
        ++j;
    }
    if (j >= raw.size() || raw[j] != ';') {
        return 0;
    }
    const std::string_view name = raw.substr(i + 1, j - i - 1);
    char c = 0;
    if (name == "lt") {
        c = '<';
    } else if (name == "gt") {
        c = '>';
    } else if (name == "amp") {
        c = '&';
    } else if (name == "apos") {
        c = '\'';
    } else if (name == "quot") {
        c = '"';
    } else {
        return 0;
    }
    out.push_back(c);
    return j + 1 - i;
}

}  // namespace

void AppendDecodedText(std::string& out, std::string_view raw, bool resolve_references) {
    std::size_t i = 0;
    while (i < raw.size()) {
        std::size_t special = i;
        while (special < raw.size() && raw[special] != '\r' && !(resolve_references && raw[special] == '&')) {
            ++special;
        }
        out.append(raw.substr(i, special - i));
        i = special;
        if (i == raw.size()) {
            return;
        }
        if (raw[i] == '\r') {
            out.push_back('\n');
            i += (i + 1 < raw.size() && raw[i + 1] == '\n') ? 2 : 1;
            continue;
        }
        const std::size_t used = AppendReference(out, raw, i);
        // Only the "&" is copied, so the rest of a rejected reference is scanned as ordinary text:
        // "&foo;" comes out unchanged.
        if (used == 0) {
            out.push_back('&');
            ++i;
        } else {
            i += used;
        }
    }
}

}  // namespace vastxml
