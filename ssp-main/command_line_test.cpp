/*
 * Runs the command line parser over a table of argument lists and compares action, exit status and
 * the complete error text, so a change of wording fails here too.
 */
#include "ssp-main/command_line.h"

#include <gtest/gtest.h>

namespace {

using Action = service::CommandLineResult::Action;

TEST(ParseCommandLine, Table) {
    // In the rows with "plain" and "--", the "-x" that follows would be an error if it were read;
    // expecting a normal run proves that parsing stopped before it. Rows need at least one
    // argument, because the last one labels failures.
    const struct {
        std::vector<std::string> args;
        Action action;
        int status;
        const char* err;
    } cases[] = {
        {{"ssp"}, Action::kRun, 0, ""},
        {{"ssp", "plain", "-x"}, Action::kRun, 0, ""},
        {{"ssp", "--", "-x"}, Action::kRun, 0, ""},
        {{"ssp", "-"}, Action::kRun, 0, ""},
        {{"ssp", "-h"}, Action::kExit, 0, "Usage of ssp:\n"},
        {{"ssp", "--help"}, Action::kExit, 0, "Usage of ssp:\n"},
        {{"ssp", "-help=1"}, Action::kExit, 0, "Usage of ssp:\n"},
        {{"ssp", "-port", "1"}, Action::kExit, 2, "flag provided but not defined: -port\nUsage of ssp:\n"},
        {{"ssp", "--v=3"}, Action::kExit, 2, "flag provided but not defined: -v\nUsage of ssp:\n"},
        {{"ssp", "---x"}, Action::kExit, 2, "bad flag syntax: ---x\nUsage of ssp:\n"},
    };
    for (const auto& c : cases) {
        auto r = service::ParseCommandLine(c.args);
        EXPECT_EQ(r.action, c.action) << c.args.back();
        EXPECT_EQ(r.exit_status, c.status) << c.args.back();
        EXPECT_EQ(r.error_output, c.err) << c.args.back();
    }
}

}  // namespace
