/*
 * Turns ClickHouse result blocks into typed row vectors and holds the arithmetic on their counts.
 * A reader wraps the block in a Columns, which checks the column count, hands out typed column
 * pointers and keeps the first error; CountColumns takes the five adjacent measures and ReadHour
 * parses the hour text. Columns are fetched before the row loop because a mismatch makes rows()
 * return 0, so no loop indexes a wrong column. A reader that returns false can still leave the
 * rows read before the bad one in out.
 */
#include "ssp/report/report_data.h"

#include <algorithm>

namespace report {

namespace {

using clickConnect::Block;

// Typed access to the columns of a result, checked once per block.
class Columns {
  public:
    // A wrong count is recorded here rather than thrown, so callers carry on and learn of it from
    // ok() at the end.
    Columns(const Block& block, std::size_t expected, std::string& why) : block_(block), why_(why) {
        if (block.columns.empty()) {
            return;  // no rows at all: the server may send no header block
        }
        if (block.columns.size() != expected) {
            Fail("expected " + std::to_string(expected) + " columns, got " +
                 std::to_string(block.columns.size()));
        }
    }

    template <class T>
    const std::vector<T>* Get(std::size_t i) {
        // After a failure the block may have fewer columns than i, so this check must come before
        // columns[i] is touched. Callers get a valid pointer to an empty vector, never null.
        if (!ok_ || block_.columns.empty()) {
            return &empty<T>;
        }
        // The pointer leads into the block itself, without a copy, so it is good only while the
        // block lives.
        const auto* values = std::get_if<std::vector<T>>(&block_.columns[i].data);
        if (values == nullptr) {
            Fail("column " + block_.columns[i].name + " has type " +
                 std::string(clickConnect::TypeName(block_.columns[i].data)));
            return &empty<T>;
        }
        return values;
    }

    // Zero after any failure, which also ends a reader's loop if Fail is called midway.
    std::size_t rows() const { return ok_ && !block_.columns.empty() ? block_.rows() : 0; }
    bool ok() const { return ok_; }
    void Fail(std::string why) {
        // Later failures often follow from the first, so the first reason is kept. On success why
        // is not written.
        if (ok_) {
            why_ = std::move(why);
        }
        ok_ = false;
    }

  private:
    template <class T>
    static inline const std::vector<T> empty{};

    const Block& block_;
    std::string& why_;
    bool ok_ = true;
};

struct CountColumns {
    const std::vector<std::uint64_t>* requests;
    const std::vector<std::uint64_t>* responses;
    const std::vector<std::uint64_t>* wins;
    const std::vector<std::uint64_t>* impressions;
    const std::vector<double>* revenue;

    // Reads requests, responses, wins, impressions and revenue in that order from first on; with
    // first = 2 they are columns 2 to 6 of a seven-column block.
    CountColumns(Columns& c, std::size_t first)
        : requests(c.Get<std::uint64_t>(first)),
          responses(c.Get<std::uint64_t>(first + 1)),
          wins(c.Get<std::uint64_t>(first + 2)),
          impressions(c.Get<std::uint64_t>(first + 3)),
          revenue(c.Get<double>(first + 4)) {}

    // There is no bounds check: i must be below the rows() of the Columns these pointers came
    // from.
    Counts At(std::size_t i) const {
        return Counts{(*requests)[i], (*responses)[i], (*wins)[i], (*impressions)[i], (*revenue)[i]};
    }
};

// On a text that does not parse, out keeps its value and the whole block counts as failed.
bool ReadHour(Columns& c, const std::vector<std::string>& texts, std::size_t i, CivilHour& out) {
    auto hour = CivilHour::Parse(texts[i]);
    if (!hour) {
        c.Fail("not an hour: " + texts[i]);
        return false;
    }
    out = *hour;
    return true;
}

}  // namespace

void Counts::Add(const Counts& other) {
    requests += other.requests;
    responses += other.responses;
    wins += other.wins;
    impressions += other.impressions;
    revenue += other.revenue;
}

double Counts::FillRate() const {
    return requests == 0 ? 0.0 : static_cast<double>(responses) / static_cast<double>(requests);
}

double Counts::WinRate() const {
    return responses == 0 ? 0.0 : static_cast<double>(wins) / static_cast<double>(responses);
}

bool ReadHourDspRows(const Block& block, std::vector<HourDspRow>& out, std::string& why) {
    Columns c(block, 7, why);
    const auto* hours = c.Get<std::string>(0);
    const auto* bidders = c.Get<std::uint16_t>(1);
    CountColumns counts(c, 2);
    out.clear();
    out.reserve(c.rows());
    for (std::size_t i = 0; i < c.rows(); ++i) {
        // The hour starts out as a default and is filled by ReadHour below; the row is stored only
        // once that succeeds.
        HourDspRow row{{}, (*bidders)[i], counts.At(i)};
        if (!ReadHour(c, *hours, i, row.hour)) {
            break;
        }
        out.push_back(row);
    }
    return c.ok();
}

bool ReadZoneRows(const Block& block, std::vector<ZoneRow>& out, std::string& why) {
    Columns c(block, 6, why);
    const auto* zones = c.Get<std::uint64_t>(0);
    CountColumns counts(c, 1);
    out.clear();
    out.reserve(c.rows());
    for (std::size_t i = 0; i < c.rows(); ++i) {
        out.push_back(ZoneRow{(*zones)[i], counts.At(i)});
    }
    return c.ok();
}

bool ReadVastRows(const Block& block, std::vector<VastRow>& out, std::string& why) {
    Columns c(block, 3, why);
    const auto* hours = c.Get<std::string>(0);
    const auto* events = c.Get<std::string>(1);
    const auto* counts = c.Get<std::uint64_t>(2);
    out.clear();
    for (std::size_t i = 0; i < c.rows(); ++i) {
        VastRow row{{}, (*events)[i], (*counts)[i]};
        if (!ReadHour(c, *hours, i, row.hour)) {
            break;
        }
        out.push_back(std::move(row));
    }
    return c.ok();
}

bool ReadPendingHours(const Block& block, std::vector<CivilHour>& out, std::string& why) {
    Columns c(block, 1, why);
    const auto* hours = c.Get<std::string>(0);
    out.clear();
    for (std::size_t i = 0; i < c.rows(); ++i) {
        CivilHour hour;
        if (!ReadHour(c, *hours, i, hour)) {
            break;
        }
        out.push_back(hour);
    }
    // unique drops only neighbouring duplicates, so the sort has to come first.
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.Index() < b.Index(); });
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return c.ok();
}

bool ReadCsvRows(const Block& block, std::vector<CsvRow>& out, std::string& why) {
    // Four key columns, 0 to 3, then the five measures from column 4.
    Columns c(block, 9, why);
    const auto* hours = c.Get<std::string>(0);
    const auto* bidders = c.Get<std::uint16_t>(1);
    const auto* zones = c.Get<std::uint64_t>(2);
    const auto* types = c.Get<std::string>(3);
    CountColumns counts(c, 4);
    out.clear();
    out.reserve(c.rows());
    for (std::size_t i = 0; i < c.rows(); ++i) {
        CsvRow row{{}, (*bidders)[i], (*zones)[i], (*types)[i], counts.At(i)};
        if (!ReadHour(c, *hours, i, row.hour)) {
            break;
        }
        out.push_back(std::move(row));
    }
    return c.ok();
}

}  // namespace report
