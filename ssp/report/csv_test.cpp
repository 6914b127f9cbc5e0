/*
 * Compares rendered CSV with literal text, line ends included, and runs single fields through a
 * table of plain, quoted and formula-like values.
 */
#include "ssp/report/csv.h"

#include <gtest/gtest.h>

namespace report {
namespace {

TEST(Csv, HeaderAndRows) {
    // The first zone id is the largest 64-bit unsigned value, which would show up as negative if
    // it passed through a signed type. The second row's empty banner type must still keep its
    // place between two commas.
    std::vector<CsvRow> rows = {
        {{2024, 3, 4, 10}, 7, 18446744073709551615ull, "banner", {100, 80, 10, 9, 12.5}},
        {{2024, 3, 4, 11}, 0, 0, "", {1, 0, 0, 0, 0}},
    };
    EXPECT_EQ(RenderCsv(rows),
              "hour,bidderid,zoneid,banner_type,requests,responses,wins,impressions,revenue_USD\r\n"
              "2024-03-04 10:00:00,7,18446744073709551615,banner,100,80,10,9,12.500000\r\n"
              "2024-03-04 11:00:00,0,0,,1,0,0,0,0.000000\r\n");
}

TEST(Csv, TheRevenueColumnNamesTheCurrency) {
    EXPECT_EQ(RenderCsv({}, "EUR"), "hour,bidderid,zoneid,banner_type,requests,responses,wins,impressions,revenue_EUR\r\n");
}

// The HYPERLINK case needs both treatments: the "'" in front, and quoting with its inner quotes
// doubled.
TEST(Csv, RecordedTextCannotBreakRowsOrRunAsAFormula) {
    struct Case {
        const char* in;
        const char* out;
    };
    for (const auto& c :
         {Case{"video", "video"}, Case{"a,b", "\"a,b\""}, Case{"say \"hi\"", "\"say \"\"hi\"\"\""},
          Case{"two\nlines", "\"two\nlines\""}, Case{"=HYPERLINK(\"x\")", "\"'=HYPERLINK(\"\"x\"\")\""},
          Case{"+1", "'+1"}, Case{"-1", "'-1"}, Case{"@SUM(A1)", "'@SUM(A1)"}}) {
        EXPECT_EQ(CsvField(c.in), c.out) << c.in;
    }
}

}  // namespace
}  // namespace report
