#pragma once
// The report's SELECT statements. They are built only from typed, validated values
// (hours written by CivilHour, ids as decimal numbers, banner types from their fixed
// set), so no text from a request reaches the server.

#include <string>

#include "ssp/report/filters.h"

namespace report {

/// Per hour and DSP: hour text, bidderid, requests, responses, wins, impressions,
/// revenue; ordered by hour, then bidderid.
std::string HourlyByDspQuery(const Filters& filters);

/// Per zone: zoneid, requests, responses, wins, impressions, revenue; by zoneid.
std::string ByZoneQuery(const Filters& filters);

/// Player events per hour from the VAST report: hour text, event, count. Only the
/// events the page charts (start, quartiles, complete). The VAST report has no
/// banner type, so that filter does not apply to it.
std::string VastQuery(const Filters& filters);

/// Hours of the range that still have raw rows (requests or player events): hours
/// the roll-up has not folded into the report tables yet.
std::string PendingHoursQuery(const Filters& filters);

/// The hourly rows for CSV: hour text, bidderid, zoneid, banner_type, requests,
/// responses, wins, impressions, revenue.
std::string CsvRowsQuery(const Filters& filters);

}  // namespace report
