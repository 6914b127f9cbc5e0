#pragma once
// Clock hours of the roll-up: the hour literal ("YYYY-MM-DD HH:00:00", a local
// wall-clock time), hour arithmetic on the calendar, and when the next run is due.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace rollup {

/// Decimal text of `count`, with a "0" in front when that is one character long.
std::string AddZeros(int count);

/// A clock hour on the calendar, without time zone or daylight-saving rules.
struct CivilHour {
    int year = 1970;
    int month = 1;  // 1-12
    int day = 1;    // 1-31
    int hour = 0;   // 0-23

    /// Hours since 1970-01-01 00:00 on the calendar.
    std::int64_t Index() const;
    static CivilHour FromIndex(std::int64_t index);
    /// The hour `hours` later (earlier when negative) on the calendar.
    CivilHour Plus(std::int64_t hours) const { return FromIndex(Index() + hours); }

    /// "YYYY-MM-DD HH:00:00".
    std::string Literal() const;
    /// Reads exactly that form (minutes and seconds 00, a real calendar date).
    static std::optional<CivilHour> Parse(std::string_view literal);

    friend bool operator==(const CivilHour&, const CivilHour&) = default;
};

/// The clock hour that holds local wall-clock time `local` (seconds since the
/// epoch as the local clock shows them, that is UTC seconds plus the zone offset).
CivilHour HourOfLocal(std::chrono::seconds local);

/// The hour a run at local time `local` works on when it rolls up one hour: the
/// one before the current clock hour (14:37 gives 13:00, 00:05 on 1 March 2024
/// gives 2024-02-29 23:00).
CivilHour PreviousHour(std::chrono::seconds local);

/// When the run after `now` is due: `delay` after the next local clock hour, with
/// the local clock `utc_offset` ahead of UTC.
std::chrono::system_clock::time_point NextRunTime(std::chrono::system_clock::time_point now,
                                                  std::chrono::seconds utc_offset,
                                                  std::chrono::seconds delay);

/// Start of the local clock hour holding `now`, as a system time.
std::chrono::system_clock::time_point StartOfLocalHour(std::chrono::system_clock::time_point now,
                                                       std::chrono::seconds utc_offset);

/// The local clock's offset from UTC at `now` (from the process's time zone).
std::chrono::seconds LocalUtcOffset(std::chrono::system_clock::time_point now);

}  // namespace rollup
