#pragma once
// The rows a report is drawn from, and how they are read from query results.

#include <cstdint>
#include <string>
#include <vector>

#include "ssp/clickConnect/block.h"
#include "ssp/report/filters.h"

namespace report {

struct Counts {
    std::uint64_t requests = 0;
    std::uint64_t responses = 0;
    std::uint64_t wins = 0;
    std::uint64_t impressions = 0;
    double revenue = 0;

    void Add(const Counts& other);
    /// Responses per request, wins per response (0 when the divisor is 0).
    double FillRate() const;
    double WinRate() const;
    friend bool operator==(const Counts&, const Counts&) = default;
};

struct HourDspRow {
    CivilHour hour;
    std::uint16_t bidderid = 0;
    Counts counts;
};

struct ZoneRow {
    std::uint64_t zoneid = 0;
    Counts counts;
};

struct VastRow {
    CivilHour hour;
    std::string event;
    std::uint64_t count = 0;
};

struct CsvRow {
    CivilHour hour;
    std::uint16_t bidderid = 0;
    std::uint64_t zoneid = 0;
    std::string banner_type;
    Counts counts;
};

struct ReportData {
    std::vector<HourDspRow> hours;  // by hour, then bidderid
    std::vector<ZoneRow> zones;
    std::vector<VastRow> vast;
    std::vector<CivilHour> pending;  // hours with raw rows not rolled up yet, ascending
};

/// Readers of the blocks that the queries of queries.h return. Each gives false and
/// a reason when the block does not have the query's columns and types.
bool ReadHourDspRows(const clickConnect::Block& block, std::vector<HourDspRow>& out, std::string& why);
bool ReadZoneRows(const clickConnect::Block& block, std::vector<ZoneRow>& out, std::string& why);
bool ReadVastRows(const clickConnect::Block& block, std::vector<VastRow>& out, std::string& why);
bool ReadPendingHours(const clickConnect::Block& block, std::vector<CivilHour>& out, std::string& why);
bool ReadCsvRows(const clickConnect::Block& block, std::vector<CsvRow>& out, std::string& why);

}  // namespace report
