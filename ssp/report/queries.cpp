/*
 * Puts the report's SELECT statements together from shared pieces: the measures, the hour text,
 * the time range and the optional filters. The pieces exist so that the statements agree on what
 * they count and which rows they take. Conditions are appended as text, and an unset filter adds
 * nothing.
 */
#include "ssp/report/queries.h"

namespace report {

namespace {

// The casts fix the result types whatever types the summed columns have.
constexpr std::string_view kMeasures =
    "toUInt64(sum(req_c)) AS requests, toUInt64(sum(res_c)) AS responses, toUInt64(sum(win_c)) AS wins, "
    "toUInt64(sum(imp_c)) AS impressions, toFloat64(sum(won_p)) AS revenue";

// The text is fixed-width and runs from year to hour, so ordering by it is ordering by time.
constexpr std::string_view kHourText = "toString(toStartOfHour(time)) AS hour";

// `column` within [from, to). The literals are CivilHour's own "YYYY-MM-DD HH:00:00".
std::string Range(std::string_view column, const Filters& f) {
    return std::string(column) + " >= toDateTime('" + f.from.Literal() + "') AND " + std::string(column) +
           " < toDateTime('" + f.to.Literal() + "')";
}

// Each condition begins with " AND ", so the result must follow another condition; the time range
// is always there to serve as one.
std::string Ids(const Filters& f) {
    std::string where;
    if (f.bidderid) {
        where += " AND bidderid = " + std::to_string(*f.bidderid);
    }
    if (f.zoneid) {
        where += " AND zoneid = " + std::to_string(*f.zoneid);
    }
    return where;
}

// Used by the three queries on the hourly table, so their totals cover the same rows.
std::string HourlyWhere(const Filters& f) {
    std::string where = " WHERE " + Range("time", f) + Ids(f);
    if (f.banner_type) {
        where += " AND banner_type = '" + std::string(BannerTypeName(*f.banner_type)) + "'";
    }
    return where;
}

}  // namespace

std::string HourlyByDspQuery(const Filters& filters) {
    return "SELECT " + std::string(kHourText) + ", bidderid, " + std::string(kMeasures) +
           " FROM ssp_vx_hourly_table" + HourlyWhere(filters) +
           " GROUP BY hour, bidderid ORDER BY hour, bidderid";
}

std::string ByZoneQuery(const Filters& filters) {
    return "SELECT zoneid, " + std::string(kMeasures) + " FROM ssp_vx_hourly_table" + HourlyWhere(filters) +
           " GROUP BY zoneid ORDER BY zoneid";
}

std::string VastQuery(const Filters& filters) {
    return "SELECT " + std::string(kHourText) +
           ", event, toUInt64(sum(event_count)) AS events FROM ssp_vx_vast_report WHERE " +
           Range("time", filters) + Ids(filters) +
           " AND event IN ('start', 'firstquartile', 'midpoint', 'thirdquartile', 'complete')"
           " GROUP BY hour, event ORDER BY hour, event";
}

// The id and banner filters are not applied: an hour is pending if any raw row remains, whichever
// DSP or zone it is for. DISTINCT works within each half, so an hour with raw rows in both tables
// comes back twice.
std::string PendingHoursQuery(const Filters& filters) {
    const std::string hour = "toString(toStartOfHour(datatime)) AS hour";
    return "SELECT DISTINCT " + hour + " FROM ssp_vx_request_stats WHERE " + Range("datatime", filters) +
           " UNION ALL SELECT DISTINCT " + hour + " FROM ssp_vx_vast_stats WHERE " +
           Range("datatime", filters);
}

std::string CsvRowsQuery(const Filters& filters) {
    return "SELECT " + std::string(kHourText) + ", bidderid, zoneid, banner_type, " + std::string(kMeasures) +
           " FROM ssp_vx_hourly_table" + HourlyWhere(filters) +
           " GROUP BY hour, bidderid, zoneid, banner_type ORDER BY hour, bidderid, zoneid, banner_type";
}

}  // namespace report
