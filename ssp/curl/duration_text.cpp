/*
 * Splits a millisecond count into hours, minutes, seconds and a trimmed decimal fraction, then
 * joins them into one text behind the sign.
 */
#include "ssp/curl/duration_text.h"

namespace curl {

std::string DurationText(std::int64_t ms) {
    if (ms == 0) {
        return "0s";
    }
    const bool negative = ms < 0;
    // Unsigned arithmetic keeps the most negative value representable.
    const std::uint64_t u = negative ? 0 - static_cast<std::uint64_t>(ms) : static_cast<std::uint64_t>(ms);
    std::string out = negative ? "-" : "";
    if (u < 1000) {
        return out + std::to_string(u) + "ms";
    }
    const std::uint64_t hours = u / 3'600'000;
    const std::uint64_t minutes = u / 60'000 % 60;
    const std::uint64_t seconds = u / 1000 % 60;
    const std::uint64_t millis = u % 1000;
    if (hours > 0) {
        out += std::to_string(hours) + "h";
    }
    // Once hours are written, zero minutes are too: 3600000 gives "1h0m0s".
    if (hours > 0 || minutes > 0) {
        out += std::to_string(minutes) + "m";
    }
    out += std::to_string(seconds);
    if (millis > 0) {
        // Adding 1000 keeps leading zeros: 50 becomes "1050", then "050", and trimming leaves
        // "05". A nonzero fraction guarantees that trimming stops at a digit.
        std::string frac = std::to_string(1000 + millis).substr(1);
        while (frac.back() == '0') {
            frac.pop_back();
        }
        out += "." + frac;
    }
    return out + "s";
}

}  // namespace curl
