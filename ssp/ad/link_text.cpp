/*
 * Makes the text pieces that go into links and reads a number from a site id, all in functions
 * without shared state. Base64 output can hold "+", "/" and "=", so a value bound for a query goes
 * through Base64Encode first and percent-encoding second.
 */
#include "ssp/ad/link_text.h"

#include <charconv>

#include "ssp/textfmt/textfmt.h"

namespace ad {

void AppendPercentEncoded(std::string& out, std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto plain = [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_' || c == '~';
    };
    std::size_t i = 0;
    while (i < value.size()) {
        // One turn copies a run of plain bytes, then escapes the single byte that ended it: "a b"
        // goes out as "a", "%20", "b".
        std::size_t run = i;
        while (run < value.size() && plain(static_cast<unsigned char>(value[run]))) {
            ++run;
        }
        out.append(value.data() + i, run - i);  // plain bytes go in as one piece
        if (run == value.size()) {
            break;
        }
        const auto c = static_cast<unsigned char>(value[run]);
        const char escaped[] = {'%', kHex[c >> 4], kHex[c & 0xf]};
        out.append(escaped, sizeof escaped);
        i = run + 1;
    }
}

std::string PercentEncode(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    AppendPercentEncoded(out, value);
    return out;
}

std::string Base64Encode(std::string_view data) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Each started group of 3 bytes takes 4 characters, so 4 bytes need (4 + 2) / 3 * 4 = 8. The
    // size is final, and the code below writes in place.
    std::string out((data.size() + 2) / 3 * 4, '\0');
    char* o = out.data();
    std::size_t i = 0;
    for (; i + 3 <= data.size(); i += 3) {
        // Without the casts a byte such as 0xff in a signed char would widen to a negative number
        // and spoil the other bits.
        const unsigned v = static_cast<unsigned char>(data[i]) << 16 |
                           static_cast<unsigned char>(data[i + 1]) << 8 |
                           static_cast<unsigned char>(data[i + 2]);
        o[0] = kAlphabet[v >> 18 & 63];
        o[1] = kAlphabet[v >> 12 & 63];
        o[2] = kAlphabet[v >> 6 & 63];
        o[3] = kAlphabet[v & 63];
        o += 4;
    }
    // Up to two bytes are left, and missing ones count as zero bits: "f" gives 0x660000, so
    // indexes 25 and 32, then two pads, "Zg==".
    const std::size_t rest = data.size() - i;
    if (rest > 0) {
        unsigned v = static_cast<unsigned char>(data[i]) << 16;
        if (rest == 2) {
            v |= static_cast<unsigned char>(data[i + 1]) << 8;
        }
        o[0] = kAlphabet[v >> 18 & 63];
        o[1] = kAlphabet[v >> 12 & 63];
        o[2] = rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
        o[3] = '=';
    }
    return out;
}

std::string WonPriceText(double price) { return textfmt::FormatDouble(price / 1000); }

std::int64_t ZoneIdFromSiteId(std::string_view site_id) {
    std::string_view digits = site_id;
    // from_chars takes a minus but not a plus sign.
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        // Without this test "+-1" would lose its plus and be read as -1.
        if (!digits.empty() && digits.front() == '-') {
            return 0;
        }
    }
    std::int64_t v = 0;
    const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), v, 10);
    // Text such as "12ab" stops from_chars early without an error, so the end pointer is checked
    // too; a number beyond 64 bits sets ec.
    if (res.ec != std::errc() || res.ptr != digits.data() + digits.size() || digits.empty()) {
        return 0;
    }
    return v;
}

}  // namespace ad
