/*
 * Builds the SQL of the hourly roll-up as plain strings, in a single-server and a cluster
 * spelling. A report statement first groups raw rows by request in two branches, then sums both
 * branches into report rows. UNION ALL and INSERT match columns by position, so the column
 * constants and the order of the sums must change together. Hours are spliced in unescaped and
 * rely on the caller's check, while database and cluster names go through QuoteIdentifier.
 */
#include "ssp/rollup/rollup_statements.h"

namespace rollup {

namespace {

// The sixteen request texts, three ways the statement spells them.
constexpr std::string_view kTempTexts =
    "TEMP.country_code,TEMP.country_name,TEMP.domain,TEMP.os,TEMP.ip,TEMP.user_agent,TEMP.language,"
    "TEMP.currency,TEMP.user_age,TEMP.user_gender,TEMP.browser,TEMP.device_type,TEMP.device_make,"
    "TEMP.device_model,TEMP.page_url,TEMP.ref_url";
// Unlike kTempTexts, this list and kGroupTexts end in a comma, because another expression follows
// them in each branch. The aliases drop the t1 prefix so that the outer query can say
// TEMP.country_code.
constexpr std::string_view kNamedTexts =
    "t1.country_code country_code,t1.country_name country_name,t1.domain domain,t1.os os,t1.ip ip,"
    "t1.user_agent user_agent,t1.language language,t1.currency currency,t1.user_age user_age,"
    "t1.user_gender user_gender,t1.browser browser,t1.device_type device_type,t1.device_make device_make,"
    "t1.device_model device_model,t1.page_url page_url,t1.ref_url ref_url,";
constexpr std::string_view kGroupTexts =
    "t1.country_code,t1.country_name,t1.domain,t1.os,t1.ip,t1.user_agent,t1.language,t1.currency,"
    "t1.user_age,t1.user_gender,t1.browser,t1.device_type,t1.device_make,t1.device_model,t1.page_url,"
    "t1.ref_url,";
constexpr std::string_view kBranchHead =
    "SELECT toStartOfHour(t1.datatime) time,t1.bidderid bidderid,t1.zoneid zoneid,0 As pmp_deal,"
    "t1.banner_type banner_type,";
// Begins with the quote that closes the hour literal appended just before it.
constexpr std::string_view kBranchGroup = "' GROUP BY t1.request_id,t1.bidderid,t1.zoneid,t1.banner_type,";

// Takes `out` by value and returns it, so nested calls hand one string along; the innermost call
// supplies the leftmost text.
std::string Append(std::string out, std::string_view piece) {
    out += piece;
    return out;
}

// Fails when `table` holds report rows of `hour`.
std::string ReportDoneProbe(std::string_view table, std::string_view hour) {
    // Report rows carry the start of their hour in `time`, so a plain equality finds them.
    return Append(
        Append(Append(Append("SELECT throwIf(count() > 0) FROM ", table), " WHERE time = toDateTime('"),
               hour),
        "')");
}

}  // namespace

// Responses and wins are joined to the requests in separate branches, each giving 0 for the sums
// of the other. One join over all three tables would repeat rows: a request with one response and
// two wins would come out twice and count its request and response double. Here the branches give
// (1 request, 1 response, 0 wins) and (0, 0, 2), which the outer SUMs add to 1, 1 and 2.
std::string ReportStatement(std::string_view hour) {
    // The target table takes all 27 values by position; ClickHouse 18.16 refuses
    // a "( * )" column list, so none is named.
    std::string s = "INSERT INTO ssp_vx_hourly_table SELECT ";
    // The 27 positions are these 4 keys, the 16 texts, 6 sums and the time at the end.
    s += "bidderid,zoneid,pmp_deal,banner_type,";
    s += kTempTexts;
    s += ",";
    s += "SUM(TEMP.req_c) AS req_c,SUM(TEMP.res_c) AS res_c,SUM(TEMP.win_c) AS win_c,SUM(TEMP.imp_c) AS "
         "imp_c,SUM(TEMP.won_p) AS won_p,SUM(TEMP.adm_r) AS adm_r,TEMP.time ";
    s += "FROM( ";
    s += kBranchHead;
    s += kNamedTexts;
    // The LEFT JOIN keeps requests that got no response; ifNull turns a null count into 0.
    s += "SUM(ifNull(t1.request_count, 0)) AS req_c,SUM(ifNull(t2.response_count, 0)) AS res_c,0 AS win_c,0 "
         "AS "
         "imp_c,0 AS won_p,0 AS adm_r ";
    s += "FROM ssp_vx_request_stats AS t1 LEFT JOIN ssp_vx_response_stats AS t2 ON t1.request_id = "
         "t2.request_id ";
    s += "WHERE toStartOfHour(t1.datatime) = '";
    s += hour;
    s += kBranchGroup;
    s += kGroupTexts;
    s += "toStartOfHour(t1.datatime) ";
    s += "UNION ALL ";
    s += kBranchHead;
    s += kNamedTexts;
    // The inner JOIN may drop requests without a win, since the first branch has already counted
    // them. The casts make the money columns add up as decimals with six places.
    s += "0 AS req_c,0 AS res_c,SUM(ifNull(t3.win_count, 0)) AS win_c,SUM(ifNull(t3.imp_count, 0)) AS "
         "imp_c,SUM(ifNull(CAST(t3.won_price, 'Decimal64(6)'), 0)) AS won_p,SUM(ifNull(CAST(t3.admin_share, "
         "'Decimal64(6)'), 0)) AS adm_r ";
    s += "FROM ssp_vx_request_stats AS t1 JOIN ssp_vx_win_stats AS t3 ON t1.request_id = t3.request_id ";
    s += "WHERE toStartOfHour(t1.datatime) = '";
    s += hour;
    s += kBranchGroup;
    s += kGroupTexts;
    s += "toStartOfHour(t1.datatime))as TEMP ";
    // request_id is absent here, so requests that share every listed key fold into one report row.
    s += "GROUP BY TEMP.time,bidderid,zoneid,pmp_deal,banner_type,";
    s += kTempTexts;
    return s;
}

// Puts a backslash before each backtick and backslash, so neither can end the quoted name early:
// a`b becomes `a\`b`. A dot is kept as part of the name, so a database and its table must be
// quoted separately.
std::string QuoteIdentifier(std::string_view name) {
    std::string q = "`";
    for (char c : name) {
        if (c == '`' || c == '\\') {
            q += '\\';
        }
        q += c;
    }
    q += '`';
    return q;
}

namespace {

// The cluster's report: the single-server statement's computation, spelled so
// that ClickHouse runs each branch on every shard. Its joins name the right-hand
// rows by USING and the columns without table prefixes, which a Distributed
// left-hand table requires, and take the right-hand rows from the shard's own
// local table.
constexpr std::string_view kPlainTexts =
    "country_code,country_name,domain,os,ip,user_agent,language,currency,user_age,user_gender,browser,"
    "device_type,device_make,device_model,page_url,ref_url,";
constexpr std::string_view kClusterBranchHead =
    "SELECT toStartOfHour(datatime) time,bidderid,zoneid,0 As pmp_deal,banner_type,";
constexpr std::string_view kClusterBranchGroup = "' GROUP BY request_id,bidderid,zoneid,banner_type,";

// The suffix is added before quoting so that it lands inside the backticks, as in
// `db`.`ssp_vx_win_stats_local`.
std::string LocalTable(std::string_view database, std::string_view table) {
    return QuoteIdentifier(database) + "." + QuoteIdentifier(std::string(table) + "_local");
}

}  // namespace

// Same outer query and column order as ReportStatement. Each joined subselect lists just
// request_id and the columns being summed, which leaves unprefixed names such as bidderid and
// datatime to the request table. A response or win row stored on another shard than its request
// would find no partner in the local join and go uncounted.
std::string ClusterReportStatement(std::string_view hour, std::string_view database) {
    std::string s = "INSERT INTO ssp_vx_hourly_table SELECT ";
    s += "bidderid,zoneid,pmp_deal,banner_type,";
    s += kTempTexts;
    s += ",";
    s += "SUM(TEMP.req_c) AS req_c,SUM(TEMP.res_c) AS res_c,SUM(TEMP.win_c) AS win_c,SUM(TEMP.imp_c) AS "
         "imp_c,SUM(TEMP.won_p) AS won_p,SUM(TEMP.adm_r) AS adm_r,TEMP.time ";
    s += "FROM( ";
    s += kClusterBranchHead;
    s += kPlainTexts;
    s += "SUM(ifNull(request_count, 0)) AS req_c,SUM(ifNull(response_count, 0)) AS res_c,0 AS win_c,0 AS "
         "imp_c,0 AS won_p,0 AS adm_r ";
    s += "FROM ssp_vx_request_stats LEFT JOIN (SELECT request_id,response_count FROM ";
    s += LocalTable(database, "ssp_vx_response_stats");
    s += ") USING request_id ";
    s += "WHERE toStartOfHour(datatime) = '";
    s += hour;
    s += kClusterBranchGroup;
    s += kPlainTexts;
    s += "toStartOfHour(datatime) ";
    s += "UNION ALL ";
    s += kClusterBranchHead;
    s += kPlainTexts;
    s += "0 AS req_c,0 AS res_c,SUM(ifNull(win_count, 0)) AS win_c,SUM(ifNull(imp_count, 0)) AS "
         "imp_c,SUM(ifNull(CAST(won_price, 'Decimal64(6)'), 0)) AS won_p,SUM(ifNull(CAST(admin_share, "
         "'Decimal64(6)'), 0)) AS adm_r ";
    s += "FROM ssp_vx_request_stats JOIN (SELECT request_id,win_count,imp_count,won_price,admin_share FROM ";
    s += LocalTable(database, "ssp_vx_win_stats");
    s += ") USING request_id ";
    s += "WHERE toStartOfHour(datatime) = '";
    s += hour;
    s += kClusterBranchGroup;
    s += kPlainTexts;
    s += "toStartOfHour(datatime))as TEMP ";
    s += "GROUP BY TEMP.time,bidderid,zoneid,pmp_deal,banner_type,";
    s += kTempTexts;
    return s;
}

// `table` is the raw table's plain name; LocalTable adds the database and the suffix.
std::string ClusterDeleteStatement(std::string_view table, std::string_view hour, std::string_view database,
                                   std::string_view cluster) {
    return Append(
        Append(Append(Append(Append(Append("ALTER TABLE ", LocalTable(database, table)), " ON CLUSTER "),
                             QuoteIdentifier(cluster)),
                      " DELETE WHERE toStartOfHour(datatime)='"),
               hour),
        "'");
}

// The insert names no columns, so the order bidderid, zoneid, event, count, time has to match the
// target table.
std::string VastReportStatement(std::string_view hour) {
    std::string s = "INSERT INTO ssp_vx_vast_report SELECT ";
    s += "t1.bidderid,t1.zoneid,t1.event,SUM(ifNull(t1.count, 0)) AS event_count, toStartOfHour(t1.datatime) "
         "AS "
         "time ";
    s += "FROM ssp_vx_vast_stats AS t1 WHERE toStartOfHour(t1.datatime) = '";
    s += hour;
    s += "' GROUP BY bidderid,zoneid,event,toStartOfHour(t1.datatime)";
    return s;
}

// An ALTER TABLE DELETE is a mutation, which ClickHouse by default accepts first and carries out
// in the background, so success does not yet mean that the rows are gone.
std::string DeleteStatement(std::string_view table, std::string_view hour) {
    return Append(
        Append(Append(Append("ALTER TABLE ", table), " DELETE WHERE toStartOfHour(datatime)='"), hour), "'");
}

std::string HourlyReportDoneProbe(std::string_view hour) {
    return ReportDoneProbe("ssp_vx_hourly_table", hour);
}

std::string VastReportDoneProbe(std::string_view hour) { return ReportDoneProbe("ssp_vx_vast_report", hour); }

// Each table contributes one row with its count, and the outer sum checks them together, so one
// query covers the four tables. The range is half open: from 10:00 to 12:00 covers the hours 10
// and 11. With `from` equal to or after `to`, no row matches and the probe succeeds.
std::string RawRowsProbe(std::string_view from, std::string_view to) {
    std::string s = "SELECT throwIf(sum(c) > 0) FROM (";
    bool first = true;
    for (std::string_view table : kRawTables) {
        if (!first) {
            s += " UNION ALL ";
        }
        first = false;
        s += "SELECT count() AS c FROM ";
        s += table;
        s += " WHERE datatime >= toDateTime('";
        s += from;
        s += "') AND datatime < toDateTime('";
        s += to;
        s += "')";
    }
    s += ")";
    return s;
}

}  // namespace rollup
