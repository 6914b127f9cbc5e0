// orvane-rollup --hour "YYYY-MM-DD HH:00:00": rolls up one named, complete clock
// hour by hand, with the service's settings, statements and output lines.

#include <string>
#include <vector>

#include "ssp/rollup/rollup_tool.h"

int main(int argc, char** argv) {
    return rollup::RunRollupTool(std::vector<std::string>(argv + 1, argv + argc));
}
