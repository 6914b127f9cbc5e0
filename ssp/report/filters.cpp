/*
 * Turns parameter text into typed filters and writes them back as text. ParseFilters handles the
 * parameters in a fixed order and stops at the first value it refuses. What it accepts is kept as
 * hours, integers or an enum, and FilterPairs and FiltersQuery write from those types, not from
 * the text that came in.
 */
#include "ssp/report/filters.h"

#include <array>
#include <charconv>

namespace report {

namespace {

// Serves both directions, type to name and name to type. A new type needs a row here, a larger
// array size and its name in the refusal text of ParseFilters.
constexpr std::array<std::pair<BannerType, std::string_view>, 4> kBannerTypes = {{
    {BannerType::kBanner, "banner"},
    {BannerType::kVideo, "video"},
    {BannerType::kAudio, "audio"},
    {BannerType::kNative, "native"},
}};

// DateTime columns hold seconds from 1970 in 32 bits unsigned, up to early 2106.
constexpr int kFirstYear = 1970;
// The last year that fits as a whole, since 2106 fits only in part.
constexpr int kLastYear = 2105;

// Empty text is tested apart, because a search in it finds no wrong character and would pass it.
bool AllDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

template <class T>
std::optional<T> ParseId(std::string_view text) {
    // Digits only: no sign, blank, exponent or hexadecimal form gets through.
    if (!AllDigits(text) || text.size() > 20) {
        return std::nullopt;
    }
    T value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars checks the range of T: "65536" read as a 16-bit id gives an error code, not a
    // wrapped 0.
    if (ec != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Covers just the two characters in an hour literal that need it: "2024-03-04 10:00:00" becomes
// "2024-03-04%2010%3A00%3A00". Anything else passes unchanged, so it is no general URL encoder.
std::string Percent(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == ' ') {
            out += "%20";
        } else if (c == ':') {
            out += "%3A";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

std::string_view BannerTypeName(BannerType type) {
    for (const auto& [value, name] : kBannerTypes) {
        if (value == type) {
            return name;
        }
    }
    return "";
}

std::optional<CivilHour> ParseHourValue(std::string_view text) {
    // 10 is the length of a bare date and 19 that of the full form.
    if (text.size() < 10 || text.size() > 19) {
        return std::nullopt;
    }
    std::string literal(text);
    if (literal.size() > 10) {
        if (literal[10] != ' ' && literal[10] != 'T') {
            return std::nullopt;
        }
        // Both separators become a blank, so that CivilHour::Parse sees a single form.
        literal[10] = ' ';
    }
    // Complete the shorter forms to "YYYY-MM-DD HH:00:00"; minutes and seconds
    // given must be 00.
    switch (literal.size()) {
        case 10:
            literal += " 00:00:00";
            break;
        // "2024-03-04T10" has 13 characters and becomes "2024-03-04 10:00:00". Lengths between the
        // four forms, such as 12, are refused.
        case 13:
            literal += ":00:00";
            break;
        case 16:
            literal += ":00";
            break;
        case 19:
            break;
        default:
            return std::nullopt;
    }
    auto hour = CivilHour::Parse(literal);
    if (!hour || hour->year < kFirstYear || hour->year > kLastYear) {
        return std::nullopt;
    }
    return hour;
}

ParsedFilters ParseFilters(const ParamLookup& param, CivilHour current_hour) {
    ParsedFilters out;
    // Returns a copy of `out` with the reason set. The filters read so far are still in it, so
    // `error` has to be checked first.
    auto fail = [&](std::string reason) {
        out.error = std::move(reason);
        return out;
    };
    Filters& f = out.filters;
    // "to" is settled before "from", whose default is counted back from it: to=2024-03-04 alone
    // gives a range from 2024-03-03 00:00.
    f.to = current_hour;
    if (auto text = param("to"); !text.empty()) {
        auto to = ParseHourValue(text);
        if (!to) {
            return fail("to: not a date and hour (YYYY-MM-DD or YYYY-MM-DD HH:00)");
        }
        f.to = *to;
    }
    f.from = f.to.Plus(-24);
    if (auto text = param("from"); !text.empty()) {
        auto from = ParseHourValue(text);
        if (!from) {
            return fail("from: not a date and hour (YYYY-MM-DD or YYYY-MM-DD HH:00)");
        }
        f.from = *from;
    }
    // `to` is outside the range, so equal hours would cover nothing and are refused too.
    if (f.from.Index() >= f.to.Index()) {
        return fail("from must be before to");
    }
    // The limit itself is allowed: 93 * 24 = 2232 hours pass, 2233 do not.
    if (f.Hours() > kMaxRangeHours) {
        return fail("range longer than 93 days");
    }
    if (auto text = param("bidderid"); !text.empty()) {
        auto id = ParseId<std::uint16_t>(text);
        if (!id) {
            return fail("bidderid: not a number from 0 to 65535");
        }
        // 0 is an accepted id, so whether the filter is set shows in the optional, not in the
        // value.
        f.bidderid = *id;
    }
    if (auto text = param("zoneid"); !text.empty()) {
        auto id = ParseId<std::uint64_t>(text);
        if (!id) {
            return fail("zoneid: not a number from 0 to 18446744073709551615");
        }
        f.zoneid = *id;
    }
    if (auto text = param("banner_type"); !text.empty()) {
        for (const auto& [value, name] : kBannerTypes) {
            // The match is exact, so "Video" is refused.
            if (text == name) {
                f.banner_type = value;
            }
        }
        if (!f.banner_type) {
            return fail("banner_type: not one of banner, video, audio, native");
        }
    }
    return out;
}

// The separator stands before every pair, the first included, so the result can be appended to
// other text: ids 7 and 9 with "&" and "=" give "&bidderid=7&zoneid=9". Without filters it is
// empty.
std::string FilterPairs(const Filters& filters, std::string_view separator, std::string_view equals) {
    std::string out;
    auto add = [&](std::string_view name, const std::string& value) {
        out += std::string(separator) + std::string(name) + std::string(equals) + value;
    };
    if (filters.bidderid) {
        add("bidderid", std::to_string(*filters.bidderid));
    }
    if (filters.zoneid) {
        add("zoneid", std::to_string(*filters.zoneid));
    }
    if (filters.banner_type) {
        add("banner_type", std::string(BannerTypeName(*filters.banner_type)));
    }
    return out;
}

// The range is always written out, even if it came from the defaults, so the link keeps selecting
// the same hours later. The other pairs need no escaping: they hold digits or one of the fixed
// names.
std::string FiltersQuery(const Filters& filters) {
    return "from=" + Percent(filters.from.Literal()) + "&to=" + Percent(filters.to.Literal()) +
           FilterPairs(filters, "&", "=");
}

}  // namespace report
