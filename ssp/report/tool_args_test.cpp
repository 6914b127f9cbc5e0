/*
 * Checks that both option forms reach ParseFilters through Lookup, and that malformed command
 * lines set an error.
 */
#include "ssp/report/tool_args.h"

#include <gtest/gtest.h>

namespace report {
namespace {

TEST(ToolArgs, BothOptionFormsAndCsv) {
    auto a = ParseToolArgs({"--from", "2024-03-01 10:00", "--to=2024-03-02", "--bidderid", "7", "--csv"});
    ASSERT_EQ(a.error, "");
    EXPECT_TRUE(a.csv);
    auto param = Lookup(a);
    EXPECT_EQ(param("from"), "2024-03-01 10:00");
    EXPECT_EQ(param("to"), "2024-03-02");
    EXPECT_EQ(param("bidderid"), "7");
    EXPECT_EQ(param("zoneid"), "");
    auto parsed = ParseFilters(param, CivilHour{2024, 3, 5, 0});
    EXPECT_EQ(parsed.error, "");
    // The end is exclusive: 10:00 to the next midnight is 14 hours.
    EXPECT_EQ(parsed.filters.Hours(), 14);
}

TEST(ToolArgs, UsageErrors) {
    // In turn: missing value, unknown name, no dashes, a single dash.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--from"}, {"--frm", "2024-03-01"}, {"report"}, {"-bidderid", "1"}}) {
        EXPECT_NE(ParseToolArgs(args).error, "") << args[0];
    }
}

}  // namespace
}  // namespace report
