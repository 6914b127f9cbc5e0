/*
 * Copies a value into a diagnostics line run by run. Stretches of printable ASCII, measured by
 * PlainPrefix, go over whole; the bytes between them are judged one character at a time, with
 * SequenceAt deciding what is valid UTF-8. AppendEscaped drives both and applies the byte limit.
 * Nothing is kept between calls.
 */
#include "ssp/logger/escape.h"

#include <cstdint>
#include <cstring>

#include "ssp/textfmt/textfmt.h"

namespace logger {

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighs = 0x8080808080808080ull;

// True when one of the eight bytes is below 0x20, DEL, or 0x80 and above.
bool WordNeedsLook(std::uint64_t w) {
    // A subtraction borrows from the next byte only when a lower byte really is below 0x20 (or is
    // DEL), so the answer for the whole word is exact, though the flagged bit may sit in the wrong
    // byte. Example: 0x1f - 0x20 leaves 0xff, high bit set; 0x20 - 0x20 leaves 0.
    const std::uint64_t high = w & kHighs;
    const std::uint64_t below_space = (w - kOnes * 0x20) & ~w;
    const std::uint64_t del = ((w ^ (kOnes * 0x7f)) - kOnes) & ~(w ^ (kOnes * 0x7f));
    return ((high | below_space | del) & kHighs) != 0;
}

// Bytes at the start of `s` that are printable ASCII.
std::size_t PlainPrefix(std::string_view s) {
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        if (WordNeedsLook(w)) {
            break;
        }
    }
    // Finds the exact stop inside the word that ended the loop above, and covers a tail shorter
    // than eight bytes.
    for (; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c < 0x20 || c >= 0x7f) {
            break;
        }
    }
    return i;
}

bool Continuation(unsigned char c) { return (c & 0xc0) == 0x80; }

// Length of the valid UTF-8 sequence of two bytes or more at s[i], 0 if none.
std::size_t SequenceAt(std::string_view s, std::size_t i) {
    // Needs i < s.size(); later bytes are read only once `left` has been checked.
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const std::size_t left = s.size() - i;
    const unsigned char c = at(0);
    if (c >= 0xc2 && c <= 0xdf) {
        return left >= 2 && Continuation(at(1)) ? 2 : 0;
    }
    if (c >= 0xe0 && c <= 0xef) {
        if (left < 3 || !Continuation(at(1)) || !Continuation(at(2))) {
            return 0;
        }
        if ((c == 0xe0 && at(1) < 0xa0) || (c == 0xed && at(1) > 0x9f)) {
            return 0;  // overlong, or a surrogate
        }
        return 3;
    }
    if (c >= 0xf0 && c <= 0xf4) {
        if (left < 4 || !Continuation(at(1)) || !Continuation(at(2)) || !Continuation(at(3))) {
            return 0;
        }
        if ((c == 0xf0 && at(1) < 0x90) || (c == 0xf4 && at(1) > 0x8f)) {
            return 0;  // overlong, or past U+10FFFF
        }
        return 4;
    }
    return 0;
}

void AppendHex(std::string& out, unsigned char c) {
    constexpr char kDigits[] = "0123456789abcdef";
    out += "\\x";
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xf]);
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view value, std::size_t max_bytes) {
    // The limit counts bytes of the value, not of the output: four line feeds under a limit of 4
    // become eight bytes.
    const std::size_t end = max_bytes != 0 && value.size() > max_bytes ? max_bytes : value.size();
    std::size_t i = PlainPrefix(value.substr(0, end));
    out.append(value.data(), i);
    while (i < end) {
        const auto c = static_cast<unsigned char>(value[i]);
        if (c >= 0x20 && c < 0x7f) {
            const std::size_t plain = PlainPrefix(value.substr(i, end - i));
            out.append(value.data() + i, plain);
            i += plain;
            continue;
        }
        if (c < 0x80) {
            switch (c) {
                case '\n':
                    out += "\\n";
                    break;
                case '\r':
                    out += "\\r";
                    break;
                case '\t':
                    out += "\\t";
                    break;
                default:
                    AppendHex(out, c);
            }
            ++i;
            continue;
        }
        // Looks at the whole value, not just the part before `end`, so a character that straddles
        // the cut is recognised instead of being escaped as broken bytes.
        const std::size_t n = SequenceAt(value, i);
        if (n == 0) {
            AppendHex(out, c);
            // Steps over one byte only, so a valid character right after a broken one is still
            // found.
            ++i;
            continue;
        }
        if (i + n > end) {
            break;  // a character the cut would split: left out whole
        }
        if (c == 0xc2 && static_cast<unsigned char>(value[i + 1]) < 0xa0) {
            AppendHex(out, c);  // a C1 control character
            AppendHex(out, static_cast<unsigned char>(value[i + 1]));
        } else {
            out.append(value.data() + i, n);
        }
        i += n;
    }
    if (end < value.size()) {
        out += "...[cut: ";
        textfmt::AppendUint(out, value.size());
        out += " bytes]";
    }
}

}  // namespace logger
