/*
 * Turns system times and hour literals into clock hours and back by way of a count of hours since
 * 1970, so stepping over days, months and leap years is integer arithmetic. Index and FromIndex
 * convert to and from that count. StartOfLocalHour and NextRunTime add a given zone offset to find
 * the local hour and take it off again; LocalUtcOffset can supply it. No state is kept between
 * calls.
 */
#include "ssp/rollup/rollup_hours.h"

#include <time.h>

#include <charconv>

namespace rollup {

namespace {

using std::chrono::days;
using std::chrono::floor;
using std::chrono::hours;
using std::chrono::seconds;
using std::chrono::sys_days;
using std::chrono::year_month_day;

// Floor division, so that times before 1970 land in the right hour.
std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    // Division in C++ truncates towards zero; one is taken off when there is a remainder and the
    // signs differ. -1 by 24 gives 0 - 1 = -1, not 0.
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

// Takes plain digits and nothing else, so a sign or space inside a field fails. On failure `out`
// may hold a partial value.
bool ReadDigits(std::string_view text, std::size_t at, std::size_t n, int& out) {
    if (at + n > text.size()) {
        return false;
    }
    out = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

std::string AddZeros(int count) {
    std::string text = std::to_string(count);
    if (text.size() == 1) {
        text.insert(text.begin(), '0');
    }
    return text;
}

std::int64_t CivilHour::Index() const {
    const sys_days d{std::chrono::year{year} / std::chrono::month{static_cast<unsigned>(month)} /
                     std::chrono::day{static_cast<unsigned>(day)}};
    return static_cast<std::int64_t>(d.time_since_epoch().count()) * 24 + hour;
}

CivilHour CivilHour::FromIndex(std::int64_t index) {
    // Index -1 gives day -1 and hour -1 + 24 = 23, that is 1969-12-31 23:00.
    const std::int64_t day_count = FloorDiv(index, 24);
    const year_month_day ymd{sys_days{days{day_count}}};
    return CivilHour{static_cast<int>(ymd.year()), static_cast<int>(static_cast<unsigned>(ymd.month())),
                     static_cast<int>(static_cast<unsigned>(ymd.day())),
                     static_cast<int>(index - day_count * 24)};
}

std::string CivilHour::Literal() const {
    std::string text = std::to_string(year);
    while (text.size() < 4) {
        text.insert(text.begin(), '0');
    }
    return text + "-" + AddZeros(month) + "-" + AddZeros(day) + " " + AddZeros(hour) + ":00:00";
}

std::optional<CivilHour> CivilHour::Parse(std::string_view literal) {
    CivilHour h;
    // The length is tested first, which keeps the fixed positions and substr(13) within the text.
    if (literal.size() != 19 || literal[4] != '-' || literal[7] != '-' || literal[10] != ' ' ||
        literal.substr(13) != ":00:00") {
        return std::nullopt;
    }
    if (!ReadDigits(literal, 0, 4, h.year) || !ReadDigits(literal, 5, 2, h.month) ||
        !ReadDigits(literal, 8, 2, h.day) || !ReadDigits(literal, 11, 2, h.hour) || h.hour > 23) {
        return std::nullopt;
    }
    // The digits alone would let 2023-02-29 or month 13 through; the calendar check refuses them.
    const year_month_day ymd{std::chrono::year{h.year}, std::chrono::month{static_cast<unsigned>(h.month)},
                             std::chrono::day{static_cast<unsigned>(h.day)}};
    if (!ymd.ok()) {
        return std::nullopt;
    }
    return h;
}

CivilHour HourOfLocal(seconds local) { return CivilHour::FromIndex(FloorDiv(local.count(), 3600)); }

CivilHour PreviousHour(seconds local) { return HourOfLocal(local).Plus(-1); }

std::chrono::system_clock::time_point StartOfLocalHour(std::chrono::system_clock::time_point now,
                                                       seconds utc_offset) {
    const std::int64_t local = floor<seconds>(now.time_since_epoch()).count() + utc_offset.count();
    // Rounding is done in local time because offsets need not be whole hours: at +5:30, 10:10 UTC
    // is 15:40 local, and the hour began at 09:30 UTC.
    const std::int64_t start_local = FloorDiv(local, 3600) * 3600;
    return std::chrono::system_clock::time_point{seconds{start_local - utc_offset.count()}};
}

std::chrono::system_clock::time_point NextRunTime(std::chrono::system_clock::time_point now,
                                                  seconds utc_offset, seconds delay) {
    auto next = StartOfLocalHour(now, utc_offset) + delay;
    // With a delay of 5 s, 10:00:03 gives 10:00:05 of the same hour, while 10:00:05 itself gives
    // 11:00:05, so the result is later than `now`.
    if (next <= now) {
        next += hours{1};
    }
    return next;
}

seconds LocalUtcOffset(std::chrono::system_clock::time_point now) {
    const time_t t = std::chrono::system_clock::to_time_t(now);
    struct tm local {};
    // If the conversion fails, local time is taken to be UTC.
    if (::localtime_r(&t, &local) == nullptr) {
        return seconds{0};
    }
    return seconds{local.tm_gmtoff};
}

}  // namespace rollup
