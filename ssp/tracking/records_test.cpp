/*
 * Checks the record batches against the SQL schema, then row counting, appending, block building
 * and the queue limit. The schema check parses the table definitions through a relative path, so
 * it depends on the working directory. The other tests build small batches with one helper and
 * never run a writer.
 */
#include "ssp/tracking/records.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "ssp/tracking/table_writer.h"

namespace tracking {
namespace {

// Column names and types of every table in the deployed schema, in declared order.
std::map<std::string, std::vector<std::pair<std::string, std::string>>> SchemaColumns() {
    std::ifstream in("../../deploy/clickhouse/schema.sql");
    std::stringstream text;
    text << in.rdbuf();
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> tables;
    const std::string sql = text.str();
    // The lazy body ends at the first closing parenthesis followed by ENGINE, so parentheses
    // inside a column type don't cut it short.
    std::regex table_re(R"(CREATE TABLE IF NOT EXISTS \w+\.(\w+)\s*\(([^;]*?)\)\s*ENGINE)");
    // Only the leading word of a type is kept: `DateTime('UTC')` reads as `DateTime`.
    std::regex column_re(R"(^\s*(\w+)\s+(\w+))");
    for (std::sregex_iterator it(sql.begin(), sql.end(), table_re), end; it != end; ++it) {
        std::stringstream body((*it)[2].str());
        for (std::string line; std::getline(body, line);) {
            std::smatch m;
            if (std::regex_search(line, m, column_re)) {
                tables[(*it)[1].str()].emplace_back(m[1].str(), m[2].str());
            }
        }
    }
    return tables;
}

template <class R>
void ExpectMatchesSchema(const std::vector<std::string>& not_sent = {}) {
    auto tables = SchemaColumns();
    const auto& declared = tables[std::string(Schema<R>::kTable)];
    // An unreadable file or a missing table gives an empty list here, which must fail by itself.
    ASSERT_FALSE(declared.empty()) << Schema<R>::kTable;
    std::vector<std::pair<std::string, std::string>> expected;
    for (const auto& column : declared) {
        if (std::find(not_sent.begin(), not_sent.end(), column.first) == not_sent.end()) {
            expected.push_back(column);
        }
    }
    // An empty record is enough, as the type names come from the column vectors, not from rows.
    auto block = ToBlock(R{});
    std::vector<std::pair<std::string, std::string>> sent;
    for (const auto& column : block.columns) {
        sent.emplace_back(column.name, std::string(clickConnect::TypeName(column.data)));
    }
    EXPECT_EQ(sent, expected) << Schema<R>::kTable;
}

TEST(Records, ColumnsMatchTheDeployedTables) {
    ExpectMatchesSchema<Track_request>();
    ExpectMatchesSchema<Track_Response>();
    ExpectMatchesSchema<Win_notice>({"admin_share"});
    ExpectMatchesSchema<VastCount>();
}

VastCount VastRows(int n, std::string event = "start") {
    VastCount r;
    for (int i = 0; i < n; ++i) {
        r.Bidderid.push_back(static_cast<std::uint16_t>(i));
        r.Zoneid.push_back(7);
        r.Event.push_back(event);
        r.Count.push_back(1);
        r.Date_time.push_back({1700000000});
    }
    return r;
}

TEST(Records, RowCountAppendAndBlock) {
    auto a = VastRows(2);
    EXPECT_EQ(RowCount(a), 2u);
    a.Event.pop_back();  // a ragged record counts only its complete rows
    EXPECT_EQ(RowCount(a), 1u);

    VastCount sum;
    AppendRows(sum, VastRows(3, "x"), 3);
    // Passing RowCount keeps the copy within the shortened Event column: one row joins the three.
    AppendRows(sum, a, RowCount(a));
    EXPECT_EQ(RowCount(sum), 4u);
    auto block = ToBlock(std::move(sum));
    EXPECT_EQ(block.rows(), 4u);
    EXPECT_EQ(std::get<std::vector<std::string>>(block.columns[2].data),
              (std::vector<std::string>{"x", "x", "x", "start"}));
}

// Seven rows are offered against a limit of five, so two are dropped, and the empty batch changes
// no counter.
TEST(BatchWriter, BoundedQueueDropsAndCounts) {
    BatchWriter<VastCount> writer("");
    WriterOptions options;
    options.batch_rows = 2;
    options.max_queued_rows = 5;
    writer.Configure(options);
    for (int i = 0; i < 3; ++i) {
        writer.Enqueue(VastRows(2));
    }
    writer.Enqueue(VastRows(1));
    writer.Enqueue(VastRows(0));
    auto stats = writer.Stats();
    EXPECT_EQ(stats.enqueued, 5u);
    EXPECT_EQ(stats.queued, 5u);
    EXPECT_EQ(stats.dropped, 2u);
    EXPECT_EQ(stats.written, 0u);
}

}  // namespace
}  // namespace tracking
