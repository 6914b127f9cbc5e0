#include "ssp/jsonwriter/jsonwriter.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

#include "ssp/jsonwriter/utf8.h"

namespace jsonwriter {

namespace {

// What a byte needs inside a string: 0 = copy, 1 = look closer.
constexpr std::array<unsigned char, 256> MakeClassTable() {
    std::array<unsigned char, 256> t{};
    for (int c = 0; c < 0x20; ++c) {
        t[c] = 1;
    }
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

constexpr std::array<unsigned char, 256> kClass = MakeClassTable();
constexpr char kHex[] = "0123456789abcdef";

void AppendU00(std::string& out, unsigned char c) {
    char buf[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
    out.append(buf, sizeof buf);
}

}  // namespace

void AppendEscaped(std::string& out, std::string_view s) {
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
            len = ValidSequenceLength(p + i, n - i);
            // U+2028 and U+2029 are E2 80 A8 and E2 80 A9.
            const bool separator = len == 3 && c == 0xE2 && p[i + 1] == 0x80 && (p[i + 2] & 0xFE) == 0xA8;
            if (len != 0 && !separator) {
                i += len;
                continue;
            }
            out.append(s.data() + copied, i - copied);
            if (separator) {
                out += p[i + 2] == 0xA8 ? "\\u2028" : "\\u2029";
            } else {
                out += "\\ufffd";
                len = 1;
            }
        } else {
            out.append(s.data() + copied, i - copied);
            switch (c) {
                case '"':
                    out += "\\\"";
                    break;
                case '\\':
                    out += "\\\\";
                    break;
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
                    AppendU00(out, c);
                    break;
            }
        }
        i += len;
        copied = i;
    }
    out.append(s.data() + copied, n - copied);
}

void AppendString(std::string& out, std::string_view s) {
    out.push_back('"');
    AppendEscaped(out, s);
    out.push_back('"');
}

void AppendInt(std::string& out, std::int64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

void AppendUint(std::string& out, std::uint64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

bool AppendDouble(std::string& out, double v) {
    if (!std::isfinite(v)) {
        out += "null";
        return false;
    }
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    char* end = res.ptr;
    const double a = std::fabs(v);
    if (a != 0 && (a < 1e-6 || a >= 1e21)) {
        // to_chars writes at least two exponent digits ("1e-07"); drop the padding zero.
        if (end - buf >= 4 && end[-4] == 'e' && end[-2] == '0') {
            end[-2] = end[-1];
            --end;
        }
        out.append(buf, end);
        return true;
    }
    // Plain form, rebuilt from the shortest digits: the fixed form of to_chars would
    // print the exact binary value of large numbers (999999999999999868928) instead
    // of the shortest digits padded with zeros (999999999999999900000).
    const char* p = buf;
    if (*p == '-') {
        out.push_back('-');
        ++p;
    }
    char* e = std::find(buf, end, 'e');
    int exponent = 0;
    std::from_chars(e[1] == '+' ? e + 2 : e + 1, end, exponent);
    char digits[24];
    std::size_t nd = 0;
    for (; p != e; ++p) {
        if (*p != '.') {
            digits[nd++] = *p;
        }
    }
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out.append(digits, nd);
        return true;
    }
    const auto int_len = static_cast<std::size_t>(exponent) + 1;
    if (nd <= int_len) {
        out.append(digits, nd);
        out.append(int_len - nd, '0');
    } else {
        out.append(digits, int_len);
        out.push_back('.');
        out.append(digits + int_len, nd - int_len);
    }
    return true;
}

}  // namespace jsonwriter
