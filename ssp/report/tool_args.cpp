/*
 * Reads the command line left to right into named parameters, the CSV flag or an error text.
 * Parsing stops at the first error and keeps what was read before it, so callers check error
 * first.
 */
#include "ssp/report/tool_args.h"

#include <array>

namespace report {

namespace {

constexpr std::array<std::string_view, 5> kNames = {"from", "to", "bidderid", "zoneid", "banner_type"};

}  // namespace

ToolArgs ParseToolArgs(const std::vector<std::string>& args) {
    ToolArgs out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string_view arg = args[i];
        if (arg == "--csv") {
            out.csv = true;
            continue;
        }
        if (!arg.starts_with("--")) {
            out.error = "unexpected argument: " + args[i];
            return out;
        }
        arg.remove_prefix(2);
        std::string value;
        // Splits at the first '=', so later ones stay in the value. The value is taken before arg
        // is cut down to the name.
        if (auto eq = arg.find('='); eq != std::string_view::npos) {
            value = arg.substr(eq + 1);
            arg = arg.substr(0, eq);
        } else if (i + 1 < args.size()) {
            // The next argument is the value even if it starts with dashes.
            value = args[++i];
        } else {
            out.error = "--" + std::string(arg) + " needs a value";
            return out;
        }
        bool known = false;
        for (auto name : kNames) {
            known = known || arg == name;
        }
        if (!known) {
            out.error = "unknown option --" + std::string(arg);
            return out;
        }
        // A repeated option overwrites the earlier value.
        out.params[std::string(arg)] = std::move(value);
    }
    return out;
}

ParamLookup Lookup(const ToolArgs& args) {
    // The lambda holds its own copy of the map, so it may outlive args.
    return [params = args.params](std::string_view name) {
        auto it = params.find(name);
        return it == params.end() ? std::string() : it->second;
    };
}

}  // namespace report
