#include <gtest/gtest.h>

#include "ssp/rollup/rollup_hours.h"
#include "ssp/rollup/rollup_statements.h"
#include "ssp/rollup/rollup_tool_args.h"

namespace rollup {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// Counts seconds since 1970 as if the given wall clock ran on UTC. For a zone with an offset,
// subtract that offset to get the real instant, as the NextRunTime test does.
seconds LocalSeconds(int y, unsigned mo, unsigned d, int h, int mi) {
    return duration_cast<seconds>(sys_days{year{y} / month{mo} / day{d}}.time_since_epoch()) + hours{h} +
           minutes{mi};
}

// Two digits are a minimum width: longer numbers are not cut.
TEST(AddZeros, PadsOneDigit) {
    EXPECT_EQ(AddZeros(7), "07");
    EXPECT_EQ(AddZeros(12), "12");
    EXPECT_EQ(AddZeros(0), "00");
    EXPECT_EQ(AddZeros(2024), "2024");
}

// The cases step back over a leap day, a year's end and a plain February, and check zero padding.
// The last one starts exactly at midnight, where the hour just beginning must not be returned.
TEST(PreviousHour, CalendarArithmetic) {
    const struct {
        seconds local;
        std::string want;
    } cases[] = {
        {LocalSeconds(2024, 3, 5, 14, 37), "2024-03-05 13:00:00"},
        {LocalSeconds(2024, 3, 1, 0, 5), "2024-02-29 23:00:00"},
        {LocalSeconds(2025, 1, 1, 0, 30), "2024-12-31 23:00:00"},
        {LocalSeconds(2024, 3, 5, 8, 10), "2024-03-05 07:00:00"},
        {LocalSeconds(2023, 3, 1, 0, 0), "2023-02-28 23:00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(PreviousHour(c.local).Literal(), c.want);
    }
}

TEST(CivilHour, ParseAndIndexRoundTrip) {
    auto h = CivilHour::Parse("2024-02-29 23:00:00");
    ASSERT_TRUE(h);
    EXPECT_EQ(h->Plus(1).Literal(), "2024-03-01 00:00:00");
    EXPECT_EQ(CivilHour::FromIndex(h->Index()), *h);
    // The index counts hours from 1970-01-01 00:00, so -1 needs rounding down to the day before;
    // division toward zero would pick the wrong day.
    EXPECT_EQ(CivilHour::FromIndex(-1).Literal(), "1969-12-31 23:00:00");
    // Covers impossible dates, hour 24, minutes or seconds other than zero, missing padding, a
    // wrong separator and trailing text. Parsing has to be this strict because the literal is
    // later placed in SQL.
    for (const char* bad : {"2024-02-30 10:00:00", "2023-02-29 10:00:00", "2024-03-05 24:00:00",
                            "2024-03-05 10:30:00", "2024-03-05 10:00:01", "2024-3-05 10:00:00",
                            "2024-03-05T10:00:00", "2024-03-05 10:00:00 ", "", "2024-13-01 00:00:00"}) {
        EXPECT_FALSE(CivilHour::Parse(bad)) << bad;
    }
}

TEST(NextRunTime, AlignedToLocalClockHours) {
    const auto at = [](seconds s) { return system_clock::time_point{s}; };
    const seconds utc_10_20 = LocalSeconds(2024, 3, 5, 10, 20);
    // Start-up at 10:20 runs at 11:00:05, not 11:20.
    EXPECT_EQ(NextRunTime(at(utc_10_20), 0s, 5s), at(LocalSeconds(2024, 3, 5, 11, 0) + 5s));
    // Just after the hour, before the delay: this hour's run is still due.
    EXPECT_EQ(NextRunTime(at(LocalSeconds(2024, 3, 5, 11, 0) + 2s), 0s, 5s),
              at(LocalSeconds(2024, 3, 5, 11, 0) + 5s));
    // At exactly the due moment the answer is the next hour's run, so a job that wakes on time
    // does not get the same moment again.
    EXPECT_EQ(NextRunTime(at(LocalSeconds(2024, 3, 5, 11, 0) + 5s), 0s, 5s),
              at(LocalSeconds(2024, 3, 5, 12, 0) + 5s));
    // A zone half an hour off UTC: local 10:20 is 04:50 UTC; the next local hour is 05:30 UTC.
    const seconds offset = 5h + 30min;
    EXPECT_EQ(NextRunTime(at(utc_10_20 - offset), offset, 5s), at(LocalSeconds(2024, 3, 5, 5, 30) + 5s));
    // Local 10:20 lies in the hour that began at local 10:00, which is 04:30 UTC; rounding down in
    // UTC would give 04:00.
    EXPECT_EQ(StartOfLocalHour(at(utc_10_20 - offset), offset), at(LocalSeconds(2024, 3, 5, 4, 30)));
}

TEST(RollupArgs, HourLiteralOnly) {
    auto ok = ParseRollupArgs({"--hour", "2024-03-05 10:00:00"});
    EXPECT_EQ(ok.error, "");
    EXPECT_EQ(ok.hour.Literal(), "2024-03-05 10:00:00");
    EXPECT_EQ(ParseRollupArgs({"--hour=2024-03-05 10:00:00"}).error, "");
    EXPECT_NE(ParseRollupArgs({}).error, "");
    EXPECT_NE(ParseRollupArgs({"--hour"}).error, "");
    EXPECT_NE(ParseRollupArgs({"--hour", "2024-03-05 10:15:00"}).error, "");
    // The statements put the hour between quotes without escaping, so anything after a valid
    // literal must be refused here.
    EXPECT_NE(ParseRollupArgs({"--hour", "2024-03-05 10:00:00'; DROP TABLE x; --"}).error, "");
    EXPECT_NE(ParseRollupArgs({"--hour", "2024-03-05 10:00:00", "extra"}).error, "");

    const auto now = system_clock::time_point{LocalSeconds(2024, 3, 5, 10, 20)};
    // At 10:20 the hour 09 is over, 10 is still filling and 11 has not begun.
    EXPECT_TRUE(HourIsComplete(*CivilHour::Parse("2024-03-05 09:00:00"), now, 0s));
    EXPECT_FALSE(HourIsComplete(*CivilHour::Parse("2024-03-05 10:00:00"), now, 0s));
    EXPECT_FALSE(HourIsComplete(*CivilHour::Parse("2024-03-05 11:00:00"), now, 0s));
}

TEST(RollupStatements, DeleteAndVastTexts) {
    EXPECT_EQ(DeleteStatement("ssp_vx_win_stats", "2024-03-05 10:00:00"),
              "ALTER TABLE ssp_vx_win_stats DELETE WHERE toStartOfHour(datatime)='2024-03-05 10:00:00'");
    EXPECT_EQ(
        VastReportStatement("2024-03-05 10:00:00"),
        "INSERT INTO ssp_vx_vast_report SELECT t1.bidderid,t1.zoneid,t1.event,SUM(ifNull(t1.count, 0)) AS "
        "event_count, toStartOfHour(t1.datatime) AS time FROM ssp_vx_vast_stats AS t1 WHERE "
        "toStartOfHour(t1.datatime) = '2024-03-05 10:00:00' GROUP BY "
        "bidderid,zoneid,event,toStartOfHour(t1.datatime)");
}

TEST(RollupStatements, ReportStatementPieces) {
    const std::string s = ReportStatement("2024-03-05 10:00:00");
    EXPECT_EQ(
        s.rfind(
            "INSERT INTO ssp_vx_hourly_table SELECT bidderid,zoneid,pmp_deal,banner_type,TEMP.country_code,",
            0),
        0u);
    // The hour appears once in each branch, quoted.
    std::size_t count = 0;
    const std::string where = "WHERE toStartOfHour(datatime) = '2024-03-05 10:00:00' GROUP BY request_id,bidderid,";
    for (auto at = s.find(where); at != std::string::npos; at = s.find(where, at + 1)) {
        ++count;
    }
    EXPECT_EQ(count, 2u);
    for (const char* piece :
         {// Each DSP's own responses and wins, summed per request and DSP before the join.
          "FROM ssp_vx_request_stats ALL LEFT JOIN (SELECT request_id,bidderid,SUM(response_count) AS n_res FROM "
          "ssp_vx_response_stats GROUP BY request_id,bidderid) USING (request_id,bidderid) ",
          "FROM ssp_vx_request_stats ALL INNER JOIN (SELECT request_id,bidderid,SUM(win_count) AS n_win,",
          " FROM ssp_vx_win_stats GROUP BY request_id,bidderid) USING (request_id,bidderid) ",
          "ifNull(any(n_res), 0) AS res_c,", "ifNull(any(p_won), 0) AS won_p,",
          // Only prices from 0 to the highest valid one count, summed wide.
          "SUM(CAST(if(won_price >= 0 AND won_price <= 1000, won_price, 0), 'Decimal128(6)')) AS p_won,",
          "SUM(CAST(if(admin_share >= 0 AND admin_share <= 1000, admin_share, 0), 'Decimal128(6)')) AS p_adm ",
          "toStartOfHour(datatime))as TEMP GROUP BY TEMP.time,bidderid,zoneid,pmp_deal,banner_type,"}) {
        EXPECT_NE(s.find(piece), std::string::npos) << piece;
    }
    EXPECT_EQ(s.find("Decimal64"), std::string::npos);
    EXPECT_TRUE(s.ends_with("TEMP.device_model,TEMP.page_url,TEMP.ref_url"));
    EXPECT_EQ(s.find("( * )"), std::string::npos);
    // The highest price is the setting's, written as a plain number.
    for (const auto& [price, text] :
         {std::pair{2.5, "won_price <= 2.5,"}, {1e9, "won_price <= 1000000000,"}, {0.1, "won_price <= 0.1,"}}) {
        EXPECT_NE(ReportStatement("2024-03-05 10:00:00", price).find(text), std::string::npos) << text;
    }
}

TEST(RollupStatements, SingleServerUnchangedClusterOnLocalTables) {
    const std::string hour = "2024-03-05 10:00:00";
    const RollupStatements single;
    EXPECT_FALSE(single.on_cluster());
    EXPECT_EQ(single.Report(hour), ReportStatement(hour));
    for (std::string_view table : kRawTables) {
        EXPECT_EQ(single.Delete(table, hour), DeleteStatement(table, hour));
    }

    const RollupStatements cluster("orvane", "Orvane", 40);
    EXPECT_TRUE(cluster.on_cluster());
    EXPECT_EQ(cluster.Delete("ssp_vx_win_stats", hour),
              "ALTER TABLE `Orvane`.`ssp_vx_win_stats_local` ON CLUSTER `orvane` DELETE WHERE "
              "toStartOfHour(datatime)='2024-03-05 10:00:00'");
    const std::string report = cluster.Report(hour);
    for (const char* piece :
         {"INSERT INTO ssp_vx_hourly_table SELECT bidderid,zoneid,pmp_deal,banner_type,TEMP.country_code,",
          "FROM ssp_vx_request_stats ALL LEFT JOIN (SELECT request_id,bidderid,SUM(response_count) AS n_res FROM "
          "`Orvane`.`ssp_vx_response_stats_local` GROUP BY request_id,bidderid) USING (request_id,bidderid) "
          "WHERE toStartOfHour(datatime) = '2024-03-05 10:00:00' GROUP BY request_id,bidderid,",
          "ALL INNER JOIN (SELECT request_id,bidderid,SUM(win_count) AS n_win,",
          "won_price <= 40,",
          " FROM `Orvane`.`ssp_vx_win_stats_local` GROUP BY request_id,bidderid) USING (request_id,bidderid) "
          "WHERE toStartOfHour(datatime) = '2024-03-05 10:00:00' GROUP BY request_id,bidderid,",
          "toStartOfHour(datatime))as TEMP GROUP BY TEMP.time,bidderid,zoneid,pmp_deal,banner_type,"}) {
        EXPECT_NE(report.find(piece), std::string::npos) << piece;
    }

    // Names from the settings stay names, whatever they hold.
    EXPECT_EQ(QuoteIdentifier("a`b\\c"), "`a\\`b\\\\c`");
    EXPECT_EQ(RollupStatements("x` DELETE", "db").Delete("t", hour),
              "ALTER TABLE `db`.`t_local` ON CLUSTER `x\\` DELETE` DELETE WHERE "
              "toStartOfHour(datatime)='2024-03-05 10:00:00'");
}

}  // namespace
}  // namespace rollup
