// orvane-rollup --hour "YYYY-MM-DD HH:00:00": rolls up one named, complete clock
// hour by hand, with the service's settings, statements and output lines.

#include <string>
#include <vector>

#include "ssp/httpserver/io_backend.h"
#include "ssp/logger/logger.h"
#include "ssp/rollup/rollup_tool.h"

int main(int argc, char** argv) {
    if (auto refused = httpserver::CheckIoBackend(); !refused.empty()) {
        logger::StdErr("orvane-rollup:", refused);
        logger::Flush();
        return 1;
    }
    return rollup::RunRollupTool(std::vector<std::string>(argv + 1, argv + argc));
}
