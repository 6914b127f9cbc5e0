#pragma once
// The orvane-rollup tool: rolls up one named, complete clock hour by hand.

#include <string>
#include <vector>

namespace rollup {

/// Runs the tool on its arguments (without the program name) and returns the
/// exit status: 0 when every statement succeeded, 1 otherwise, 2 on a usage error.
int RunRollupTool(const std::vector<std::string>& args);

}  // namespace rollup
