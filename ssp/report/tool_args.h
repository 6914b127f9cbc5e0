#pragma once
// Command line of the orvane-report tool.

#include <map>
#include <string>
#include <vector>

#include "ssp/report/filters.h"

namespace report {

struct ToolArgs {
    std::map<std::string, std::string, std::less<>> params;  // from, to, bidderid, zoneid, banner_type
    bool csv = false;
    std::string error;  // empty when the command line was understood
};

/// Accepts `--NAME VALUE` and `--NAME=VALUE` for the five report parameters, and
/// `--csv`. The values are checked later, by ParseFilters, as the page's are.
ToolArgs ParseToolArgs(const std::vector<std::string>& args);

/// The parameters as ParseFilters reads them.
ParamLookup Lookup(const ToolArgs& args);

inline constexpr std::string_view kToolUsage =
    "usage: orvane-report [--from TIME] [--to TIME] [--bidderid N] [--zoneid N] [--banner_type TYPE] "
    "[--csv]\n"
    "  TIME is YYYY-MM-DD or YYYY-MM-DD HH:00 (local hours; default: the last 24 complete hours)";

}  // namespace report
