/*
 * Appends numbers to a string without using the locale. Doubles get the shortest digits that read
 * back as the same value, in plain form for decimal exponents from -4 to 5 and in scientific form
 * outside that range.
 */
#include "ssp/textfmt/textfmt.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace textfmt {

void AppendDouble(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "NaN";
        return;
    }
    if (std::isinf(v)) {
        out += v > 0 ? "+Inf" : "-Inf";
        return;
    }
    // Scientific shortest form gives the digits and the exponent; the plain
    // form is rebuilt from them when the exponent is small.
    char buf[64];
    // For example, 123.45 gives "1.2345e+02", from which the digits 12345 and the exponent 2 are
    // taken.
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
    bool negative = false;
    if (!sci.empty() && sci.front() == '-') {
        negative = true;
        sci.remove_prefix(1);
    }
    auto epos = sci.find('e');
    std::string_view mantissa = sci.substr(0, epos);
    int exponent = std::atoi(std::string(sci.substr(epos + 1)).c_str());
    std::string digits;
    for (char c : mantissa) {
        if (c != '.') {
            digits.push_back(c);
        }
    }
    if (negative) {
        out.push_back('-');
    }
    // So 999999 stays plain while 1000000 becomes "1e+06"; the exponent has at least two digits.
    if (exponent < -4 || exponent >= 6) {
        out += digits[0];
        if (digits.size() > 1) {
            out.push_back('.');
            out.append(digits, 1);
        }
        out.push_back('e');
        out.push_back(exponent < 0 ? '-' : '+');
        int a = std::abs(exponent);
        if (a < 10) {
            out.push_back('0');
        }
        AppendInt(out, a);
        return;
    }
    // 0.00123 has exponent -3 and digits 123: two zeros follow the point, then the digits.
    if (exponent < 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out += digits;
        return;
    }
    // 1500 has digits 15 and int_len 4, so two zeros are added. 123.45 has int_len 3, so the point
    // goes after 123.
    auto int_len = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
    } else {
        out.append(digits, 0, int_len);
        out.push_back('.');
        out.append(digits, int_len);
    }
}

std::string FormatDouble(double v) {
    std::string s;
    AppendDouble(s, v);
    return s;
}

void AppendInt(std::string& out, std::int64_t v) {
    // The longest 64-bit value takes 20 characters, sign included, so the conversion cannot run
    // out of room.
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

void AppendUint(std::string& out, std::uint64_t v) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
}

}  // namespace textfmt
