#pragma once
// What a report covers: a range of clock hours and optional filters, read from
// untrusted text (query values or command-line arguments) into typed values.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ssp/rollup/rollup_hours.h"

namespace report {

using rollup::CivilHour;

/// The banner types the pipeline records.
enum class BannerType { kBanner, kVideo, kAudio, kNative };

/// "banner", "video", "audio" or "native".
std::string_view BannerTypeName(BannerType type);

/// Longest range a report covers (93 days of hours).
inline constexpr std::int64_t kMaxRangeHours = 93 * 24;

struct Filters {
    CivilHour from;  // first hour in the range
    CivilHour to;    // first hour after the range
    std::optional<std::uint16_t> bidderid;
    std::optional<std::uint64_t> zoneid;
    std::optional<BannerType> banner_type;

    std::int64_t Hours() const { return to.Index() - from.Index(); }
};

struct ParsedFilters {
    Filters filters;
    std::string error;  // a short reason when a value was refused; empty otherwise
};

/// The value of a named parameter; empty text when it is absent or left blank.
using ParamLookup = std::function<std::string(std::string_view name)>;

/// Reads "from", "to", "bidderid", "zoneid" and "banner_type". The range defaults to
/// the 24 complete hours before `current_hour`. Times are "YYYY-MM-DD", or that with
/// an hour as "HH", "HH:00" or "HH:00:00" after a blank or a "T"; ids are decimal
/// numbers within their column's range; a banner type is one of the four names.
ParsedFilters ParseFilters(const ParamLookup& param, CivilHour current_hour);

/// The hour text of a "from" or "to" value, nullopt when it is not one.
std::optional<CivilHour> ParseHourValue(std::string_view text);

/// The filters that are set, each as `separator` name `equals` value.
std::string FilterPairs(const Filters& filters, std::string_view separator, std::string_view equals);

/// A query string that selects the same report ("from=...&to=...&bidderid=...").
std::string FiltersQuery(const Filters& filters);

}  // namespace report
