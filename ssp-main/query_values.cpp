/*
 * Picks single values out of a raw query string and turns text into numbers, reporting no errors:
 * unreadable input gives empty text or 0, which callers cannot tell from a real empty or zero
 * value. The number parsers work on text that is already decoded and strip one leading sign,
 * applying it at the end. On overflow ParseInteger saturates, while ParsePrice falls back to 0.
 */
#include "ssp-main/query_values.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>

#include "ssp/httpserver/router.h"

namespace service {

namespace {

// Query decoding is path decoding with "+" standing for a blank.
std::optional<std::string> QueryUnescape(std::string_view in) {
    std::string spaced(in);
    // Must come before decoding: "%2B" is still escaped here, so it survives as a real "+".
    std::replace(spaced.begin(), spaced.end(), '+', ' ');
    std::string out;
    if (!httpserver::DecodePath(spaced, out)) {
        return std::nullopt;
    }
    return out;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string QueryValue(std::string_view raw_query, std::string_view key) {
    while (!raw_query.empty()) {
        const std::size_t amp = raw_query.find('&');
        std::string_view pair = raw_query.substr(0, amp);
        // Moves on before any `continue` below, so a skipped pair cannot stall the loop.
        raw_query = amp == std::string_view::npos ? std::string_view{} : raw_query.substr(amp + 1);
        if (pair.empty()) {
            continue;
        }
        const std::size_t eq = pair.find('=');
        // Names and values are decoded only after the split, so an escaped "&" or "=" stays part
        // of its text.
        const auto name = QueryUnescape(pair.substr(0, eq));
        if (!name || *name != key) {
            continue;
        }
        auto value = QueryUnescape(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
        if (!value) {
            continue;
        }
        return std::move(*value);
    }
    return {};
}

std::int64_t ParseInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return 0;
    }
    // Accumulate the magnitude, saturating at 2^63 so that both limits are reachable.
    constexpr std::uint64_t kMaxMagnitude = std::uint64_t{1} << 63;
    std::uint64_t magnitude = 0;
    for (char c : text) {
        if (!IsDigit(c)) {
            return 0;
        }
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the sum never passes 2^63. After 922337203685477580 a digit
        // 8 still fits exactly, while a 9 lowers the bound to 922337203685477579 and saturates.
        // Once saturated it stays so, but the loop runs on because a later non-digit must still
        // give 0.
        if (magnitude > (kMaxMagnitude - digit) / 10) {
            magnitude = kMaxMagnitude;
        } else {
            magnitude = magnitude * 10 + digit;
        }
    }
    if (negative) {
        return magnitude >= kMaxMagnitude ? std::numeric_limits<std::int64_t>::min()
                                          : -static_cast<std::int64_t>(magnitude);
    }
    return magnitude >= kMaxMagnitude ? std::numeric_limits<std::int64_t>::max()
                                      : static_cast<std::int64_t>(magnitude);
}

double ParsePrice(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // from_chars would also take "inf", "nan" and hexadecimal digits; only the decimal
    // forms count as prices.
    if (text.empty() || !(IsDigit(text[0]) || (text[0] == '.' && text.size() > 1 && IsDigit(text[1])))) {
        return 0;
    }
    for (char c : text) {
        if (!IsDigit(c) && c != '.' && c != 'e' && c != 'E' && c != '+' && c != '-') {
            return 0;
        }
    }
    double value = 0;
    const auto [end, ec] =
        std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
    // The whole text must be consumed: "1-2" passes the character filter, but parsing stops at the
    // "-".
    if (ec != std::errc() || end != text.data() + text.size()) {
        return 0;
    }
    return negative ? -value : value;
}

}  // namespace service
