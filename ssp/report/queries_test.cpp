/*
 * Compares the generated SQL as text, without a server. One test sets every filter and the other
 * sets none, so both the presence and the absence of each condition are covered. Spacing and
 * clause order matter, since the checks match exact strings.
 */
#include "ssp/report/queries.h"

#include <gtest/gtest.h>

namespace report {
namespace {

// The zoneid is the largest 64-bit value, which would show up as -1 if it were ever written as a
// signed number.
Filters AllFilters() {
    Filters f;
    f.from = {2024, 3, 4, 10};
    f.to = {2024, 3, 5, 10};
    f.bidderid = 7;
    f.zoneid = 18446744073709551615ull;
    f.banner_type = BannerType::kVideo;
    return f;
}

TEST(Queries, FiltersBecomeTypedConditions) {
    const auto f = AllFilters();
    // Compared whole, so a change to the shared measures or to the clause order fails here first.
    EXPECT_EQ(
        HourlyByDspQuery(f),
        "SELECT toString(toStartOfHour(time)) AS hour, bidderid, toUInt64(sum(req_c)) AS requests, "
        "toUInt64(sum(res_c)) AS responses, toUInt64(sum(win_c)) AS wins, toUInt64(sum(imp_c)) AS "
        "impressions, toFloat64(sum(won_p)) AS revenue FROM ssp_vx_hourly_table WHERE time >= "
        "toDateTime('2024-03-04 10:00:00') AND time < toDateTime('2024-03-05 10:00:00') AND bidderid = 7 AND "
        "zoneid = 18446744073709551615 AND banner_type = 'video' GROUP BY hour, bidderid ORDER BY hour, "
        "bidderid");
    // Player events have no banner type column.
    EXPECT_EQ(VastQuery(f).find("banner_type"), std::string::npos);
    EXPECT_NE(VastQuery(f).find("AND bidderid = 7 AND zoneid = 18446744073709551615 AND event IN"),
              std::string::npos);
    // Matches the second half of the UNION ALL, which needs a time range of its own.
    EXPECT_NE(PendingHoursQuery(f).find("FROM ssp_vx_vast_stats WHERE datatime >= toDateTime('2024-03-04 "
                                        "10:00:00') AND datatime < toDateTime('2024-03-05 10:00:00')"),
              std::string::npos);
}

TEST(Queries, WithoutFiltersOnlyTheRangeIsTested) {
    Filters f;
    f.from = {2024, 3, 4, 10};
    f.to = {2024, 3, 5, 10};
    // PendingHoursQuery is left out because its time column has another name.
    for (const auto& q : {HourlyByDspQuery(f), ByZoneQuery(f), VastQuery(f), CsvRowsQuery(f)}) {
        // The equals sign matters: the bare column names still appear in the select lists and
        // GROUP BY clauses.
        EXPECT_EQ(q.find("bidderid ="), std::string::npos) << q;
        EXPECT_EQ(q.find("zoneid ="), std::string::npos) << q;
        EXPECT_EQ(q.find("banner_type ="), std::string::npos) << q;
        EXPECT_NE(
            q.find("time >= toDateTime('2024-03-04 10:00:00') AND time < toDateTime('2024-03-05 10:00:00')"),
            std::string::npos)
            << q;
    }
}

}  // namespace
}  // namespace report
