/*
 * Turns the tool's arguments into one checked hour and tells whether that hour is over. Parsing
 * stops at the first problem and reports it in `error`, so `hour` counts only when `error` is
 * empty.
 */
#include "ssp/rollup/rollup_tool_args.h"

namespace rollup {

RollupArgs ParseRollupArgs(const std::vector<std::string>& args) {
    RollupArgs r;
    std::string literal;
    bool seen = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A repeated --hour, or one with no value after it, falls through to the "unexpected
        // argument" branch.
        if ((a == "--hour" || a == "-hour") && i + 1 < args.size() && !seen) {
            literal = args[++i];
            seen = true;
        } else if (a.rfind("--hour=", 0) == 0 && !seen) {
            literal = a.substr(7);
            seen = true;
        } else {
            r.error = "unexpected argument: " + a;
            return r;
        }
    }
    if (!seen) {
        r.error = "missing --hour";
        return r;
    }
    auto hour = CivilHour::Parse(literal);
    if (!hour) {
        r.error = "not an hour literal (YYYY-MM-DD HH:00:00): " + literal;
        return r;
    }
    r.hour = *hour;
    return r;
}

bool HourIsComplete(CivilHour hour, std::chrono::system_clock::time_point now,
                    std::chrono::seconds utc_offset) {
    // 04:50 UTC with an offset of 5h30 is local 10:20, so hour 09 is complete and hour 10 is not.
    const auto local = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()) + utc_offset;
    return hour.Index() < HourOfLocal(local).Index();
}

}  // namespace rollup
