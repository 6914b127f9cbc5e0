#pragma once
// The report page: one self-contained HTML document (inline CSS, SVG and a small
// script; nothing fetched) drawn from the report's rows.

#include <string>

#include "ssp/report/filters.h"
#include "ssp/report/report_data.h"

namespace report {

/// `current_hour` is the clock hour now running; hours of the range from it on
/// have not ended and are noted as such.
/// Revenue is in `currency`, the exchange's, which the page names wherever it shows money.
std::string RenderPage(const ReportData& data, const Filters& filters, CivilHour current_hour,
                       std::string_view currency = "USD");

/// The Content-Security-Policy the page is served with: nothing may be loaded.
inline constexpr std::string_view kPagePolicy =
    "default-src 'none'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:; "
    "form-action 'self'; base-uri 'none'; frame-ancestors 'none'";

}  // namespace report
