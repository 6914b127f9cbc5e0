/*
 * Turns strings and numbers into JSON text. One escaping template serves both std::string and
 * Buffer, using a byte table and a UTF-8 check and copying unchanged stretches whole. Doubles
 * start from the shortest scientific digits of to_chars, then keep the exponent form or are laid
 * out again as a plain decimal. Buffer tracks its text by raw pointers into one block, so growth
 * has to move them together.
 */
#include "ssp/jsonwriter/jsonwriter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "ssp/jsonwriter/utf8.h"
#include "ssp/textfmt/textfmt.h"

namespace jsonwriter {

namespace {

// What a byte needs inside a string: 0 = copy, 1 = look closer.
constexpr std::array<unsigned char, 256> MakeClassTable() {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 0x20; ++c) {
        t[c] = 1;
    }
    // Only the sequence check can tell whether a byte from 0x80 up may stay. DEL (0x7F) is left at
    // 0 and copied.
    for (int c = 0x80; c < 0x100; ++c) {
        t[c] = 1;
    }
    t['"'] = 1;
    t['\\'] = 1;
    t['<'] = 1;
    t['>'] = 1;
    t['&'] = 1;
    return t;
}

constexpr char kHex[] = "0123456789abcdef";

template <class Sink>
void AppendU00(Sink& out, unsigned char c) {
    char buf[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
    out.append(buf, sizeof buf);
}

template <class Sink>
void EscapeInto(Sink& out, std::string_view s) {
    using detail::kClass;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    std::size_t copied = 0;  // bytes before this index are already in `out`
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = p[i];
        if (kClass[c] == 0) {
            ++i;
            continue;
        }
        std::size_t len = 1;
        if (c >= 0x80) {
            // A length of 3 also proves that p[i + 1] and p[i + 2] exist, so the separator test
            // stays in bounds at the end of the input.
            len = ValidSequenceLength(p + i, n - i);
            // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
            const bool separator = len == 3 && c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] & 0xFE) == 0xA8;
            if (len != 0 && !separator) {
                // A valid sequence joins the pending run; copied must not move here, or these
                // bytes would be lost.
                i += len;
                continue;
            }
            out.append(s.data() + copied, i - copied);
            if (separator) {
                out.append(p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029", 6);
            } else {
                out.append("\\ufffd", 6);
                len = 1;
            }
        } else {
            out.append(s.data() + copied, i - copied);
            switch (c) {
                case '"':
                    out.append("\\\"", 2);
                    break;
                case '\\':
                    out.append("\\\\", 2);
                    break;
                case '\n':
                    out.append("\\n", 2);
                    break;
                case '\r':
                    out.append("\\r", 2);
                    break;
                case '\t':
                    out.append("\\t", 2);
                    break;
                default:
                    AppendU00(out, c);
                    break;
            }
        }
        i += len;
        copied = i;
    }
    out.append(s.data() + copied, n - copied);
}

}  // namespace

namespace detail {

// The initialiser is a constant expression, so the table is filled before dynamic initialisation
// starts and static objects may already write JSON.
const std::array<unsigned char, 256> kClass = MakeClassTable();

void EscapeTo(std::string& out, std::string_view s) { EscapeInto(out, s); }
void EscapeTo(Buffer& out, std::string_view s) { EscapeInto(out, s); }

char* FormatDouble(char* buf, double v, bool& ok) {
    if (!std::isfinite(v)) {
        ok = false;
        std::memcpy(buf, "null", 4);
        return buf + 4;
    }
    ok = true;
    char sci[32];
    auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
    char* end = res.ptr;
    const double a = std::fabs(v);
    if (a != 0 && (a < 1e-6 || a >= 1e21)) {
        // to_chars writes at least two exponent digits ("1e-07"); drop the padding zero.
        if (end - sci >= 4 && end[-4] == 'e' && end[-2] == '0') {
            end[-2] = end[-1];
            --end;
        }
        const auto len = static_cast<std::size_t>(end - sci);
        std::memcpy(buf, sci, len);
        return buf + len;
    }
    // Plain form, rebuilt from the shortest digits: the fixed form of to_chars would
    // print the exact binary value of large numbers (999999999999999868928) instead
    // of the shortest digits padded with zeros (999999999999999900000).
    char* o = buf;
    const char* p = sci;
    if (*p == '-') {
        *o++ = '-';
        ++p;
    }
    char* e = std::find(sci, end, 'e');
    int exponent = 0;
    // from_chars takes a minus sign but not a plus, so a '+' is stepped over.
    std::from_chars(e[1] == '+' ? e + 2 : e + 1, end, exponent);
    char digits[24];
    std::size_t nd = 0;
    for (; p != e; ++p) {
        if (*p != '.') {
            digits[nd++] = *p;
        }
    }
    if (exponent < 0) {
        *o++ = '0';
        *o++ = '.';
        // 1.5e-06 has exponent -6 and digits "15": five zeros after the point give 0.0000015.
        const auto zeros = static_cast<std::size_t>(-exponent - 1);
        std::memset(o, '0', zeros);
        o += zeros;
        std::memcpy(o, digits, nd);
        return o + nd;
    }
    // 123456.789 arrives as 1.23456789e+05, so int_len is 6 and the point goes after "123456".
    // With 1e20 it is 21, and the one digit is followed by 20 zeros.
    const auto int_len = static_cast<std::size_t>(exponent) + 1;
    if (nd <= int_len) {
        std::memcpy(o, digits, nd);
        o += nd;
        std::memset(o, '0', int_len - nd);
        return o + (int_len - nd);
    }
    std::memcpy(o, digits, int_len);
    o += int_len;
    *o++ = '.';
    std::memcpy(o, digits + int_len, nd - int_len);
    return o + (nd - int_len);
}

}  // namespace detail

void AppendEscaped(std::string& out, std::string_view s) { detail::EscapeTo(out, s); }

void AppendString(std::string& out, std::string_view s) {
    out.push_back('"');
    detail::EscapeTo(out, s);
    out.push_back('"');
}

void AppendInt(std::string& out, std::int64_t v) { textfmt::AppendInt(out, v); }

void AppendUint(std::string& out, std::uint64_t v) { textfmt::AppendUint(out, v); }

bool AppendDouble(std::string& out, double v) {
    // The longest text takes 25 characters: a minus, "0.", five zeros and 17 digits.
    char buf[40];
    bool ok = true;
    char* end = detail::FormatDouble(buf, v, ok);
    out.append(buf, end);
    return ok;
}

// The initialisers build on one another, so buf_, p_ and end_ must stay declared in this order.
Buffer::Buffer(std::size_t capacity)
    : buf_(std::make_unique_for_overwrite<char[]>(std::max<std::size_t>(capacity, 1))),
      p_(buf_.get()),
      end_(p_ + std::max<std::size_t>(capacity, 1)) {}

// Doubles the block or, if that is too little, grows to the exact need: 8 bytes with 6 used and 24
// wanted become 30. Pointers from an earlier Reserve or View are dead afterwards.
void Buffer::Grow(std::size_t n) {
    const std::size_t used = Size();
    const std::size_t capacity = std::max(static_cast<std::size_t>(end_ - buf_.get()) * 2, used + n);
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    std::memcpy(grown.get(), buf_.get(), used);
    buf_ = std::move(grown);
    p_ = buf_.get() + used;
    end_ = buf_.get() + capacity;
}

std::string Buffer::Take() {
    // A string of the text's own size: a bid request kept while its call runs
    // holds no slack of the writing buffer.
    std::string out(buf_.get(), Size());
    // The grown block is kept for the next text, which overwrites what an earlier View shows.
    p_ = buf_.get();
    return out;
}

}  // namespace jsonwriter
