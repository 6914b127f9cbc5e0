#pragma once
// The service takes no options. "-h"/"-help" print the usage line and exit 0;
// any other option is an error (exit 2); parsing stops at the first plain
// argument or at "--".

#include <string>
#include <vector>

namespace service {

struct CommandLineResult {
    enum class Action { kRun, kExit };
    Action action = Action::kRun;
    int exit_status = 0;
    std::string error_output;  // what goes to standard error before exiting
};

CommandLineResult ParseCommandLine(const std::vector<std::string>& args);

}  // namespace service
