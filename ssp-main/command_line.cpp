/*
 * Decides from the arguments whether the service runs or exits with a message. Every path through
 * the loop body leaves the loop, so the argument after the program name settles the result alone.
 * The result starts as "run", and stopping early keeps it that way.
 */
#include "ssp-main/command_line.h"

namespace service {

CommandLineResult ParseCommandLine(const std::vector<std::string>& args) {
    CommandLineResult r;
    std::string program = args.empty() ? std::string("orvane-ssp") : args[0];
    std::string usage = "Usage of " + program + ":\n";
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // A lone "-" counts as plain. The length check also makes reading a[1] below valid.
        if (a.size() < 2 || a[0] != '-') {
            break;  // a plain argument ends the options; it and the rest are ignored
        }
        std::size_t dashes = a[1] == '-' ? 2 : 1;
        if (dashes == 2 && a.size() == 2) {
            break;  // "--"
        }
        std::string name = a.substr(dashes);
        if (name.empty() || name[0] == '-' || name[0] == '=') {
            r.action = CommandLineResult::Action::kExit;
            r.exit_status = 2;
            r.error_output = "bad flag syntax: " + a + "\n" + usage;
            return r;
        }
        // Drops a value, so "--v=3" is reported as "-v" and "-help=1" still asks for help.
        name = name.substr(0, name.find('='));
        r.action = CommandLineResult::Action::kExit;
        if (name == "h" || name == "help") {
            r.exit_status = 0;
            r.error_output = usage;
        } else {
            r.exit_status = 2;
            r.error_output = "flag provided but not defined: -" + name + "\n" + usage;
        }
        return r;
    }
    return r;
}

}  // namespace service
