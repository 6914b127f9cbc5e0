/*
 * Checks how text from a request becomes a typed report filter, and back. Each test goes through a
 * helper that feeds ParseFilters a map in place of request parameters and a fixed clock, so
 * defaults can be compared with exact hours. The tests read the error text first and the filters
 * after it, since an empty error is the sign of success. The last test goes the other way and pins
 * the query string written from parsed filters.
 */
#include "ssp/report/filters.h"

#include <gtest/gtest.h>

#include <map>

namespace report {
namespace {

const CivilHour kNow{2024, 3, 5, 14};

// A name that is not in the map yields an empty string, the same as a blank form field, so a case
// needs to list only the parameters it is about.
ParsedFilters Parse(std::map<std::string, std::string> params) {
    return ParseFilters(
        [&](std::string_view name) {
            auto it = params.find(std::string(name));
            return it == params.end() ? std::string() : it->second;
        },
        kNow);
}

TEST(Filters, DefaultIsTheLast24CompleteHours) {
    auto p = Parse({});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.filters.from, (CivilHour{2024, 3, 4, 14}));
    // The end is exclusive: at 14:xx the last hour counted is 13:00, so the running hour stays
    // out.
    EXPECT_EQ(p.filters.to, kNow);
    EXPECT_EQ(p.filters.Hours(), 24);
    EXPECT_FALSE(p.filters.bidderid || p.filters.zoneid || p.filters.banner_type);
    // Blank form fields mean "no filter".
    EXPECT_EQ(Parse({{"bidderid", ""}, {"zoneid", ""}, {"banner_type", ""}}).error, "");
}

TEST(Filters, AcceptedValues) {
    struct Case {
        std::map<std::string, std::string> params;
        CivilHour from;
        CivilHour to;
    };
    // With one bound given, the other is filled in: a lone `from` runs up to kNow, and a lone `to`
    // of 06:00 on the 5th starts 24 hours earlier, at 06:00 on the 4th. A date without an hour
    // means midnight.
    const Case cases[] = {
        {{{"from", "2024-03-01"}, {"to", "2024-03-02"}}, {2024, 3, 1, 0}, {2024, 3, 2, 0}},
        {{{"from", "2024-02-29T23:00"}, {"to", "2024-03-01 01"}}, {2024, 2, 29, 23}, {2024, 3, 1, 1}},
        {{{"from", "2024-03-04 10:00:00"}}, {2024, 3, 4, 10}, kNow},
        {{{"to", "2024-03-05 06:00"}}, {2024, 3, 4, 6}, {2024, 3, 5, 6}},
        // Reaching into the future is allowed; the page says those hours have not ended.
        {{{"from", "2024-03-05 12"}, {"to", "2024-03-06"}}, {2024, 3, 5, 12}, {2024, 3, 6, 0}},
        {{{"from", "2024-01-01"}, {"to", "2024-04-03"}}, {2024, 1, 1, 0}, {2024, 4, 3, 0}},  // 93 days
    };
    for (const auto& c : cases) {
        auto p = Parse(c.params);
        ASSERT_EQ(p.error, "") << c.params.begin()->second;
        EXPECT_EQ(p.filters.from, c.from);
        EXPECT_EQ(p.filters.to, c.to);
    }
    auto p = Parse({{"bidderid", "65535"}, {"zoneid", "18446744073709551615"}, {"banner_type", "video"}});
    // Must stop the test on failure, because the lines below dereference optionals that a refused
    // parse may leave empty.
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(*p.filters.bidderid, 65535);
    EXPECT_EQ(*p.filters.zoneid, 18446744073709551615ull);
    EXPECT_EQ(*p.filters.banner_type, BannerType::kVideo);
    // Leading zeros are read as decimal, so "007" is 7, and a bidderid of 0 is a value and not "no
    // filter".
    EXPECT_EQ(Parse({{"bidderid", "0"}, {"zoneid", "007"}}).filters.zoneid, 7u);
}

TEST(Filters, RefusedValuesGiveAShortReason) {
    struct Case {
        const char* name;
        const char* value;
        const char* reason_starts;
    };
    // The numeric limits sit one past the accepted maxima: 65536 for bidderid and
    // 18446744073709551616 for zoneid. Signs, blanks, hex and exponents are refused too, so only
    // plain digits pass.
    const Case cases[] = {
        {"bidderid", "65536", "bidderid:"},
        {"bidderid", "-1", "bidderid:"},
        {"bidderid", "+1", "bidderid:"},
        {"bidderid", "1 OR 1=1", "bidderid:"},
        {"bidderid", "1;DROP TABLE ssp_vx_hourly_table", "bidderid:"},
        {"bidderid", "0x10", "bidderid:"},
        {"bidderid", "1e3", "bidderid:"},
        {"bidderid", "99999999999999999999999999", "bidderid:"},
        {"bidderid", " 1", "bidderid:"},
        {"zoneid", "18446744073709551616", "zoneid:"},
        {"zoneid", "1' OR '1'='1", "zoneid:"},
        {"zoneid", "1.5", "zoneid:"},
        {"banner_type", "Banner", "banner_type:"},
        {"banner_type", "banner' OR 1=1 --", "banner_type:"},
        {"banner_type", "video\\'", "banner_type:"},
        {"from", "2024-02-30", "from:"},
        {"from", "2024-03-01 24", "from:"},
        {"from", "2024-03-01 10:30", "from:"},
        {"from", "2024-03-01 10:00:01", "from:"},
        {"from", "2024-3-1", "from:"},
        {"from", "1969-12-31", "from:"},
        {"from", "2106-01-01", "from:"},
        {"from", "2024-03-01') OR ('1", "from:"},
        {"from", "yesterday", "from:"},
        {"to", "2024-03-01X10", "to:"},
        {"to", "20240301", "to:"},
    };
    for (const auto& c : cases) {
        auto p = Parse({{c.name, c.value}});
        EXPECT_TRUE(p.error.starts_with(c.reason_starts)) << c.name << "=" << c.value << " gave " << p.error;
        EXPECT_LT(p.error.size(), 80u);
        // The reason never repeats the value it refused.
        EXPECT_EQ(p.error.find(c.value), std::string::npos) << c.value;
    }
    // Equal bounds would make an empty range, since `to` is not included.
    EXPECT_EQ(Parse({{"from", "2024-03-02"}, {"to", "2024-03-02"}}).error, "from must be before to");
    EXPECT_EQ(Parse({{"from", "2024-03-03"}, {"to", "2024-03-02"}}).error, "from must be before to");
    // January, February 2024 and March have 31 + 29 + 31 = 91 days, so midnight on April 3 is
    // exactly 93 days and one hour more is refused.
    EXPECT_EQ(Parse({{"from", "2024-01-01"}, {"to", "2024-04-03 01"}}).error, "range longer than 93 days");
}

TEST(Filters, QueryStringSelectsTheSameReport) {
    auto p = Parse(
        {{"from", "2024-03-01 10"}, {"to", "2024-03-02"}, {"bidderid", "7"}, {"banner_type", "native"}});
    ASSERT_EQ(p.error, "");
    // Hours are written out in full whatever form they came in, with the space as %20 and colons
    // as %3A. The unset zoneid is left out altogether.
    EXPECT_EQ(FiltersQuery(p.filters),
              "from=2024-03-01%2010%3A00%3A00&to=2024-03-02%2000%3A00%3A00&bidderid=7&banner_type=native");
}

}  // namespace
}  // namespace report
