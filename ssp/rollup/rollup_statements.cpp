#include "ssp/rollup/rollup_statements.h"

#include <charconv>
#include <system_error>

namespace rollup {

namespace {

// The sixteen request texts as the outer query names them.
constexpr std::string_view kTempTexts =
    "TEMP.country_code,TEMP.country_name,TEMP.domain,TEMP.os,TEMP.ip,TEMP.user_agent,TEMP.language,"
    "TEMP.currency,TEMP.user_age,TEMP.user_gender,TEMP.browser,TEMP.device_type,TEMP.device_make,"
    "TEMP.device_model,TEMP.page_url,TEMP.ref_url";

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

constexpr std::string_view kPlainTexts =
    "country_code,country_name,domain,os,ip,user_agent,language,currency,user_age,user_gender,browser,"
    "device_type,device_make,device_model,page_url,ref_url,";
constexpr std::string_view kBranchHead =
    "SELECT toStartOfHour(datatime) time,bidderid,zoneid,0 As pmp_deal,banner_type,";
constexpr std::string_view kBranchGroup = "' GROUP BY request_id,bidderid,zoneid,banner_type,";

// The suffix is added before quoting so that it lands inside the backticks, as in
// `db`.`ssp_vx_win_stats_local`.
std::string LocalTable(std::string_view database, std::string_view table) {
    return QuoteIdentifier(database) + "." + QuoteIdentifier(std::string(table) + "_local");
}

// A price column as a decimal that no sum can overflow: only prices from 0 to
// the highest valid one count (a forged 1e308, a NaN or a negative one counts
// 0), and Decimal128(6) holds any number of them summed.
std::string Price(std::string_view column, std::string_view max_price) {
    std::string c(column);
    return "CAST(if(" + c + " >= 0 AND " + c + " <= " + std::string(max_price) + ", " + c + ", 0), 'Decimal128(6)')";
}

std::string PriceLiteral(double max_price) {
    char text[64];
    const auto [end, ec] = std::to_chars(text, text + sizeof text, max_price, std::chars_format::fixed);
    return ec == std::errc{} ? std::string(text, end) : "0";
}

// The report: each DSP's request rows of the hour, with the response and win
// rows of the same request and DSP. Both right-hand sides are summed per
// (request_id, bidderid) first, so a join row is one request row and the join's
// memory is one entry per request and DSP, however many rows an id has; their
// sums go in once per group of request rows (any()), never once per request row.
// The left-hand table is named as it is, with USING and no table prefixes, so on
// a cluster ClickHouse runs each branch on every shard against `responses` and
// `wins`, the shard's own tables.
std::string Report(std::string_view hour, std::string_view responses, std::string_view wins,
                   double max_price_value) {
    const std::string max_price = PriceLiteral(max_price_value);
    // The target table takes all 27 values by position; ClickHouse 18.16 refuses
    // a "( * )" column list, so none is named.
    std::string s = "INSERT INTO ssp_vx_hourly_table SELECT ";
    s += "bidderid,zoneid,pmp_deal,banner_type,";
    s += kTempTexts;
    s += ",";
    s += "SUM(TEMP.req_c) AS req_c,SUM(TEMP.res_c) AS res_c,SUM(TEMP.win_c) AS win_c,SUM(TEMP.imp_c) AS "
         "imp_c,SUM(TEMP.won_p) AS won_p,SUM(TEMP.adm_r) AS adm_r,TEMP.time ";
    s += "FROM( ";
    s += kBranchHead;
    s += kPlainTexts;
    s += "SUM(ifNull(request_count, 0)) AS req_c,ifNull(any(n_res), 0) AS res_c,0 AS win_c,0 AS imp_c,"
         "toDecimal128(0, 6) AS won_p,toDecimal128(0, 6) AS adm_r ";
    s += "FROM ssp_vx_request_stats ALL LEFT JOIN (SELECT request_id,bidderid,SUM(response_count) AS n_res FROM ";
    s += responses;
    s += " GROUP BY request_id,bidderid) USING (request_id,bidderid) ";
    s += "WHERE toStartOfHour(datatime) = '";
    s += hour;
    s += kBranchGroup;
    s += kPlainTexts;
    s += "toStartOfHour(datatime) ";
    s += "UNION ALL ";
    s += kBranchHead;
    s += kPlainTexts;
    s += "0 AS req_c,0 AS res_c,ifNull(any(n_win), 0) AS win_c,ifNull(any(n_imp), 0) AS imp_c,"
         "ifNull(any(p_won), 0) AS won_p,ifNull(any(p_adm), 0) AS adm_r ";
    s += "FROM ssp_vx_request_stats ALL INNER JOIN (SELECT request_id,bidderid,SUM(win_count) AS n_win,"
         "SUM(imp_count) AS n_imp,SUM(";
    s += Price("won_price", max_price);
    s += ") AS p_won,SUM(";
    s += Price("admin_share", max_price);
    s += ") AS p_adm FROM ";
    s += wins;
    s += " GROUP BY request_id,bidderid) USING (request_id,bidderid) ";
    s += "WHERE toStartOfHour(datatime) = '";
    s += hour;
    s += kBranchGroup;
    s += kPlainTexts;
    s += "toStartOfHour(datatime))as TEMP ";
    s += "GROUP BY TEMP.time,bidderid,zoneid,pmp_deal,banner_type,";
    s += kTempTexts;
    return s;
}

}  // namespace

std::string ReportStatement(std::string_view hour, double max_price) {
    return Report(hour, "ssp_vx_response_stats", "ssp_vx_win_stats", max_price);
}

std::string ClusterReportStatement(std::string_view hour, std::string_view database, double max_price) {
    return Report(hour, LocalTable(database, "ssp_vx_response_stats"), LocalTable(database, "ssp_vx_win_stats"),
                  max_price);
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
