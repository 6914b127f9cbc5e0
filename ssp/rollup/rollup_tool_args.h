#pragma once
// Command line of the orvane-rollup tool.

#include <chrono>
#include <string>
#include <vector>

#include "ssp/rollup/rollup_hours.h"

namespace rollup {

struct RollupArgs {
    CivilHour hour;
    std::string error;  // empty when the command line was understood
};

/// Accepts exactly `--hour LITERAL` or `--hour=LITERAL` with an hour literal.
RollupArgs ParseRollupArgs(const std::vector<std::string>& args);

/// True when `hour` has ended on the local clock: rolling up an hour whose rows
/// are still arriving would delete the late ones uncounted.
bool HourIsComplete(CivilHour hour, std::chrono::system_clock::time_point now,
                    std::chrono::seconds utc_offset);

}  // namespace rollup
