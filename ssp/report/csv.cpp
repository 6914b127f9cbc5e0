/*
 * Builds the whole CSV text in memory: the header, then one line for each row in the order given.
 * CsvField treats the two texts that are not produced here, the currency and the banner type;
 * hours and numbers are written directly.
 */
#include "ssp/report/csv.h"

#include "ssp/report/text_format.h"

namespace report {

// The "'" goes in before the test for quoting, so it ends up inside the quotes: =a,b becomes
// "'=a,b". Empty text stays empty.
std::string CsvField(std::string_view text) {
    std::string value;
    if (!text.empty() && std::string_view("=+-@\t\r").find(text.front()) != std::string_view::npos) {
        value.push_back('\'');
    }
    value.append(text);
    if (value.find_first_of(",\"\r\n") == std::string::npos) {
        return value;
    }
    std::string quoted = "\"";
    for (char c : value) {
        // A quote within a quoted field is written twice, or it would end the field.
        if (c == '"') {
            quoted.push_back('"');
        }
        quoted.push_back(c);
    }
    quoted.push_back('"');
    return quoted;
}

std::string CsvHeader(std::string_view currency) {
    return "hour,bidderid,zoneid,banner_type,requests,responses,wins,impressions,revenue_" + CsvField(currency);
}

std::string RenderCsv(const std::vector<CsvRow>& rows, std::string_view currency) {
    std::string out = CsvHeader(currency);
    out += "\r\n";
    for (const auto& r : rows) {
        out += r.hour.Literal();
        out +=
            ',' + std::to_string(r.bidderid) + ',' + std::to_string(r.zoneid) + ',' + CsvField(r.banner_type);
        out += ',' + std::to_string(r.counts.requests) + ',' + std::to_string(r.counts.responses) + ',' +
               std::to_string(r.counts.wins) + ',' + std::to_string(r.counts.impressions) + ',' +
               Fixed6(r.counts.revenue) + "\r\n";
    }
    return out;
}

}  // namespace report
