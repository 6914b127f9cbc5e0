#pragma once
// The report's totals as a plain-text table for a terminal.

#include <string>

#include "ssp/report/filters.h"
#include "ssp/report/report_data.h"

namespace report {

/// The range and filters, the totals, then one row per DSP and one per zone.
std::string RenderTotalsTable(const ReportData& data, const Filters& filters, CivilHour current_hour);

}  // namespace report
