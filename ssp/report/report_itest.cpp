// The report against a ClickHouse holding known report rows: the page's and the
// CSV's numbers equal SQL over the same rows, filters and range bounds select the
// right rows, and refused values run no query at all.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <map>
#include <regex>
#include <sstream>

#include "ssp/clickConnect/test_query.h"
#include "ssp/httpserver/accept_one.h"
#include "ssp/report/serve.h"
#include "tests/support/run_for.h"
#include "tests/support/test_database.h"

namespace report {
namespace {

namespace asio = boost::asio;
using clickConnect::Block;

constexpr const char* kDb = "report_itest";
const CivilHour kFirst{2024, 3, 4, 0};  // the rows span 36 hours from here
// 48 hours after kFirst, so the default range of 24 hours starts at 2024-03-05 00:00 and holds the
// last 12 hours that have rows.
const CivilHour kNow{2024, 3, 6, 0};

// Runs the coroutine that f makes on an io_context of its own and blocks for its result, with 60
// seconds given to the run. f is held in this frame on purpose: a lambda coroutine reads its
// captures through the closure object, which must outlive it. An exception thrown in the coroutine
// comes out of future.get().
template <class F>
auto RunOn(F f) {
    asio::io_context io;
    auto future = asio::co_spawn(io, f(), asio::use_future);
    testsupport::RunFor(io, std::chrono::seconds(60));
    return future.get();
}

// Fixture whose database is built once for the suite and then only read by the tests. Setup
// problems are kept in ready_error_, and SetUp reports them in every test. A single row number
// fixes all values of an hourly row: number 17 gives bidderid 3, zoneid 101, 'video', hour 00:00,
// 100 requests, 56 responses, 3 wins, 2 impressions and revenue 2.0.
class ReportTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Without a server address options_ stays as it is, and SetUp takes the empty address as
        // the sign to skip.
        auto addr = clickConnect::testing::TestAddress();
        if (!addr) {
            return;
        }
        options_.address = *addr;
        options_.hello.database = kDb;
        // Nothing drops the database after a run, so what an earlier run left behind goes first;
        // otherwise the row counts would add up.
        clickConnect::testing::QueryTsv(std::string("DROP DATABASE IF EXISTS ") + kDb);
        ready_error_ = testsupport::CreateTestDatabase(kDb, ORVANE_SCHEMA_SQL);
        // The inserts below connect with kDb as their database, so they make sense only once it
        // and its tables exist.
        if (!ready_error_.empty()) {
            return;
        }
        // 36 hours x 3 DSPs x 4 zones x 2 banner types, every measure derived from the
        // row number; prices in quarters, so every sum is exact. Player events for
        // every hour, DSP and zone, with fewer completes than starts.
        ready_error_ = Execute(
            "INSERT INTO ssp_vx_hourly_table SELECT toUInt16(number % 3 + 1) AS bidderid, "
            "toUInt64(100 + intDiv(number, 3) % 4) AS zoneid, 0, if(intDiv(number, 12) % 2 = 0, 'banner', "
            "'video'), "
            "'', '', '', '', '', '', '', '', '', '', '', '', '', '', '', '', "
            "toUInt64(100 + number % 17) AS req, toUInt64(50 + number % 11), toUInt64(number % 7), "
            "toUInt64(number % 5), toFloat64(number % 13) * 0.25 + 1, 0, "
            "toDateTime('2024-03-04 00:00:00') + 3600 * intDiv(number, 24) FROM system.numbers LIMIT 864");
        // Each insert runs only if the one before it worked, so ready_error_ holds the first
        // failure and is not overwritten.
        if (ready_error_.empty()) {
            // 2592 rows are 36 hours x 3 DSPs x 4 zones x 6 events. The count falls by 8 per
            // event: 60 for start, 52, 44, 36, then 28 for complete and 20 for pause. pause is not
            // one of kVideoEvents, so the charted totals must not include it.
            ready_error_ = Execute(
                "INSERT INTO ssp_vx_vast_report SELECT toUInt16(number % 3 + 1), toUInt64(100 + "
                "intDiv(number, 3) % 4), "
                "arrayElement(['start', 'firstquartile', 'midpoint', 'thirdquartile', 'complete', 'pause'], "
                "intDiv(number, 12) % 6 + 1), toUInt64(60 - 8 * (intDiv(number, 12) % 6)), "
                "toDateTime('2024-03-04 00:00:00') + 3600 * intDiv(number, 72) FROM system.numbers LIMIT "
                "2592");
        }
        if (ready_error_.empty()) {
            // Raw rows of an hour the roll-up has not reached: the page notes it.
            ready_error_ = Execute(
                "INSERT INTO ssp_vx_request_stats (request_id, bidderid, zoneid, datatime) SELECT "
                "generateUUIDv4(), 1, 100, toDateTime('2024-03-04 05:20:00')");
        }
    }

    // The skip comes before the assertion, so a machine without ClickHouse shows skipped tests,
    // not failed ones.
    void SetUp() override {
        if (options_.address.empty()) {
            GTEST_SKIP() << "ORVANE_CLICKHOUSE_ADDR is not set";
        }
        ASSERT_EQ(ready_error_, "");
    }

    // Runs one statement on a connection of its own and returns the error text, empty on success.
    // Capturing by reference is fine here because RunOn does not return before the coroutine has
    // finished.
    static std::string Execute(const std::string& statement) {
        return RunOn([&]() -> asio::awaitable<std::string> {
            auto [c, opened] = co_await clickConnect::Connection::Open(options_);
            if (!c) {
                co_return opened.error;
            }
            co_return (co_await c->Execute(statement)).error;
        });
    }

    // Runs a query on a new connection and returns its result block. The check is an EXPECT
    // because the ASSERT macros work only in functions returning void; after an error the test
    // goes on with whatever the block holds.
    static Block Select(const std::string& query) {
        Block block;
        auto error = RunOn([&]() -> asio::awaitable<std::string> {
            auto [c, opened] = co_await clickConnect::Connection::Open(options_);
            if (!c) {
                co_return opened.error;
            }
            co_return (co_await c->Select(query, block)).error;
        });
        EXPECT_EQ(error, "") << query;
        return block;
    }

    // Calls ServeReport directly, with no HTTP in between. The clock is fixed at kNow so that
    // default ranges are repeatable, and options can be replaced to point the report at another
    // server.
    static Answer Serve(std::map<std::string, std::string> params, Format format,
                        clickConnect::ConnectOptions options = options_) {
        return RunOn([&]() -> asio::awaitable<Answer> {
            // The lookup lambda is a temporary that lives until this co_await completes, so it
            // stays callable for as long as ServeReport runs.
            co_return co_await ServeReport(
                [&](std::string_view name) {
                    // A parameter that was not given reads as an empty string, which the report
                    // takes as "use the default" or "no filter".
                    auto it = params.find(std::string(name));
                    return it == params.end() ? std::string() : it->second;
                },
                kNow, format, options);
        });
    }

    // Static because SetUpTestSuite fills them once, before any fixture object exists.
    static inline clickConnect::ConnectOptions options_;
    static inline std::string ready_error_;
};

// The data-value of the element with `id`.
std::string DataValue(const std::string& html, const std::string& id) {
    // Expects id and data-value side by side, in this order and one space apart. A missing element
    // yields a text with its id, so the failed comparison names what was not found.
    std::smatch m;
    const std::regex re("id=\"" + id + "\" data-value=\"([^\"]*)\"");
    return std::regex_search(html, m, re) ? m[1].str() : "(missing " + id + ")";
}

// The data-values of the cells of table row `row_attr` (e.g. data-bidderid="2").
std::vector<std::string> RowValues(const std::string& html, const std::string& row_attr) {
    // Returns the values in cell order, or nothing when the table has no such row, which the
    // callers catch by checking the size.
    std::vector<std::string> out;
    const auto start = html.find("<tr " + row_attr + ">");
    if (start == std::string::npos) {
        return out;
    }
    // Cutting at the row's end keeps cells of later rows out. The copy has a name because the
    // regex iterators point into it.
    const std::string row = html.substr(start, html.find("</tr>", start) - start);
    static const std::regex kCell("data-value=\"([^\"]*)\"");
    for (std::sregex_iterator it(row.begin(), row.end(), kCell), end; it != end; ++it) {
        out.push_back((*it)[1]);
    }
    return out;
}

// Six decimals, the form in which the page and the CSV print fractional numbers, so both sides can
// be compared as text: 0.5 becomes "0.500000".
std::string Fixed(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.6f", v);
    return buf;
}

// One request and the SQL condition that should pick the same rows. The condition is written by
// hand, so a wrong filter in the report cannot repeat itself in the expected value.
struct Expected {
    std::string where;  // the test's own SQL condition for the same filters
    std::map<std::string, std::string> params;
};

TEST_F(ReportTest, PageNumbersEqualSqlOverTheSameRows) {
    // The first case spans exactly the 36 hours that have rows. The case with only "from" relies
    // on "to" falling back to kNow.
    const Expected cases[] = {
        {"time >= toDateTime('2024-03-04 00:00:00') AND time < toDateTime('2024-03-05 12:00:00')",
         {{"from", "2024-03-04"}, {"to", "2024-03-05 12:00"}}},
        // Range bounds: the first hour is in, the hour named by "to" is out.
        {"time >= toDateTime('2024-03-04 05:00:00') AND time < toDateTime('2024-03-04 07:00:00')",
         {{"from", "2024-03-04 05"}, {"to", "2024-03-04T07:00"}}},
        {"time >= toDateTime('2024-03-04 00:00:00') AND time < toDateTime('2024-03-06 00:00:00') AND "
         "bidderid = 2",
         {{"from", "2024-03-04"}, {"to", "2024-03-06"}, {"bidderid", "2"}}},
        {"time >= toDateTime('2024-03-04 00:00:00') AND time < toDateTime('2024-03-06 00:00:00') AND zoneid "
         "= 103",
         {{"from", "2024-03-04"}, {"to", "2024-03-06"}, {"zoneid", "103"}}},
        {"time >= toDateTime('2024-03-04 00:00:00') AND time < toDateTime('2024-03-06 00:00:00') AND "
         "banner_type = "
         "'video'",
         {{"from", "2024-03-04"}, {"to", "2024-03-06"}, {"banner_type", "video"}}},
        {"time >= toDateTime('2024-03-05 00:00:00') AND time < toDateTime('2024-03-06 00:00:00') AND "
         "bidderid = 1 "
         "AND zoneid = 100 AND banner_type = 'banner'",
         {{"from", "2024-03-05"}, {"bidderid", "1"}, {"zoneid", "100"}, {"banner_type", "banner"}}},
        // The default range: the 24 hours before now.
        {"time >= toDateTime('2024-03-05 00:00:00') AND time < toDateTime('2024-03-06 00:00:00')", {}},
        // Nothing there.
        {"time >= toDateTime('2024-03-04 00:00:00') AND time < toDateTime('2024-03-06 00:00:00') AND "
         "bidderid = 9",
         {{"from", "2024-03-04"}, {"to", "2024-03-06"}, {"bidderid", "9"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        auto answer = Serve(c.params, Format::kPage);
        ASSERT_EQ(answer.status, 200) << answer.body;
        const auto& html = answer.body;
        // The aliases let the rate expressions in the next query refer to the sums by letter.
        const std::string sums =
            "sum(req_c) AS a, sum(res_c) AS b, sum(win_c) AS c, sum(imp_c) AS d, sum(won_p) AS e";
        // The if() guards follow the rule of FillRate and WinRate: 0 when the divisor is 0.
        // Without GROUP BY the query gives one row even when nothing matches, so row 0 can be read
        // for bidderid 9 too.
        auto total =
            Select("SELECT " + sums +
                   ", if(a = 0, 0, b / a), if(b = 0, 0, c / b) FROM ssp_vx_hourly_table WHERE " + c.where);
        // std::get throws if the column has another type and at() throws past the last row, so a
        // wrong query shape fails the test instead of reading bad memory.
        auto u64 = [](const Block& b, std::size_t col, std::size_t row) {
            return std::to_string(std::get<std::vector<std::uint64_t>>(b.columns[col].data).at(row));
        };
        auto f64 = [](const Block& b, std::size_t col, std::size_t row) {
            return Fixed(std::get<std::vector<double>>(b.columns[col].data).at(row));
        };
        EXPECT_EQ(DataValue(html, "total-requests"), u64(total, 0, 0));
        EXPECT_EQ(DataValue(html, "total-responses"), u64(total, 1, 0));
        EXPECT_EQ(DataValue(html, "total-wins"), u64(total, 2, 0));
        EXPECT_EQ(DataValue(html, "total-impressions"), u64(total, 3, 0));
        EXPECT_EQ(DataValue(html, "total-revenue"), f64(total, 4, 0));
        EXPECT_EQ(DataValue(html, "fill-rate"), f64(total, 5, 0));
        EXPECT_EQ(DataValue(html, "win-rate"), f64(total, 6, 0));

        auto dsps = Select("SELECT bidderid, " + sums + " FROM ssp_vx_hourly_table WHERE " + c.where +
                           " GROUP BY bidderid ORDER BY bidderid");
        // The id takes column 0 here, so cell n of the page row is compared with query column n.
        for (std::size_t r = 0; r < dsps.rows(); ++r) {
            const auto id = std::get<std::vector<std::uint16_t>>(dsps.columns[0].data)[r];
            auto cells = RowValues(html, "data-bidderid=\"" + std::to_string(id) + "\"");
            // An ASSERT, since the cells are indexed right after it.
            ASSERT_EQ(cells.size(), 8u) << id;
            EXPECT_EQ(cells[1], u64(dsps, 1, r));
            EXPECT_EQ(cells[4], u64(dsps, 4, r));
            EXPECT_EQ(cells[5], f64(dsps, 5, r)) << "revenue of DSP " << id;
        }
        auto zones = Select("SELECT zoneid, " + sums + " FROM ssp_vx_hourly_table WHERE " + c.where +
                            " GROUP BY zoneid ORDER BY zoneid");
        // Counting all zone rows of the page catches zones that the filter should have removed;
        // the loop below looks up only the zones that SQL returned and would miss extra ones.
        std::size_t zone_rows = 0;
        for (auto at = html.find("data-zoneid=\""); at != std::string::npos;
             at = html.find("data-zoneid=\"", at + 1)) {
            ++zone_rows;
        }
        EXPECT_EQ(zone_rows, zones.rows());
        for (std::size_t r = 0; r < zones.rows(); ++r) {
            auto cells = RowValues(html, "data-zoneid=\"" + u64(zones, 0, r) + "\"");
            ASSERT_EQ(cells.size(), 8u);
            EXPECT_EQ(cells[5], f64(zones, 5, r));
        }
    }
}

TEST_F(ReportTest, VideoCompletionAndTheNoteOnHoursNotRolledUp) {
    // The raw row of 05:20 belongs to bidderid 1 while this request asks for bidderid 3, so the
    // note is expected whatever the DSP filter says.
    auto answer = Serve({{"from", "2024-03-04"}, {"to", "2024-03-06"}, {"bidderid", "3"}}, Format::kPage);
    ASSERT_EQ(answer.status, 200) << answer.body;
    // No time condition is needed because the requested range covers all the rows. With 28
    // completes for 60 starts in each group, the rate is 0.466667.
    auto rate = Select(
        "SELECT sumIf(event_count, event = 'complete') / sumIf(event_count, event = 'start') FROM "
        "ssp_vx_vast_report "
        "WHERE bidderid = 3");
    EXPECT_EQ(DataValue(answer.body, "completion-rate"),
              Fixed(std::get<std::vector<double>>(rate.columns[0].data)[0]));
    EXPECT_NE(
        answer.body.find("id=\"pending-note\">1 hour of this range not rolled up yet, so missing from the "
                         "numbers: 2024-03-04 05:00."),
        std::string::npos);
    // This range starts one hour after the pending hour, so the page must not mention it.
    auto later = Serve({{"from", "2024-03-04 06"}, {"to", "2024-03-06"}}, Format::kPage);
    EXPECT_EQ(later.body.find("pending-note"), std::string::npos);
}

TEST_F(ReportTest, CsvRowsEqualSqlOverTheSameRows) {
    // The first request selects 3 hours x 24 rows = 72 lines, the second 36 hours x 3 DSPs = 108
    // lines.
    for (const auto& params : std::vector<std::map<std::string, std::string>>{
             {{"from", "2024-03-04 10"}, {"to", "2024-03-04 13"}},
             {{"from", "2024-03-04"}, {"to", "2024-03-06"}, {"zoneid", "101"}, {"banner_type", "video"}}}) {
        auto answer = Serve(params, Format::kCsv);
        ASSERT_EQ(answer.status, 200) << answer.body;
        EXPECT_EQ(answer.content_type, "text/csv; charset=utf-8");
        // The second request spans every hour that has rows, so its condition can leave out the
        // time.
        const std::string where =
            params.contains("zoneid")
                ? "zoneid = 101 AND banner_type = 'video'"
                : "time >= toDateTime('2024-03-04 10:00:00') AND time < toDateTime('2024-03-04 13:00:00')";
        // The whole body is compared, so the order matters as well. Sorting by the hour's text
        // gives time order because its parts have fixed widths and run from year to second.
        auto rows = Select(
            "SELECT toString(time) AS h, bidderid, zoneid, banner_type, sum(req_c), sum(res_c), sum(win_c), "
            "sum(imp_c), sum(won_p) FROM ssp_vx_hourly_table WHERE " +
            where + " GROUP BY h, bidderid, zoneid, banner_type ORDER BY h, bidderid, zoneid, banner_type");
        // Serve passes no currency, so the heading shows ServeReport's default, USD.
        std::string expected =
            "hour,bidderid,zoneid,banner_type,requests,responses,wins,impressions,revenue_USD\r\n";
        for (std::size_t r = 0; r < rows.rows(); ++r) {
            // Formats one cell by its column's type, as the nine columns are of several types. A
            // type that is not handled gives "?", which makes the comparison below fail.
            auto text = [&](std::size_t col) {
                return std::visit(
                    [&](const auto& v) -> std::string {
                        if constexpr (std::is_same_v<std::decay_t<decltype(v)>, clickConnect::EncodedStrings>) {
                            return "?";  // only blocks we send hold text in wire form
                        } else {
                            using T = typename std::decay_t<decltype(v)>::value_type;
                            if constexpr (std::is_same_v<T, std::string>) {
                                return v[r];
                            } else if constexpr (std::is_same_v<T, double>) {
                                return Fixed(v[r]);
                            } else if constexpr (std::is_integral_v<T>) {
                                return std::to_string(v[r]);
                            } else {
                                return "?";
                            }
                        }
                    },
                    rows.columns[col].data);
            };
            for (std::size_t col = 0; col < 9; ++col) {
                expected += text(col) + (col == 8 ? "\r\n" : ",");
            }
        }
        // Without this, a condition that matches nothing would let two bare headings pass as
        // equal.
        EXPECT_GT(rows.rows(), 0u);
        EXPECT_EQ(answer.body, expected);
    }
}

// A stand-in ClickHouse that only counts the connections it is offered.
class CountingListener {
  public:
    // Port 0 lets the system choose a free port, which address() reads back. The accept loop is
    // only queued here and makes its first step in accepted().
    CountingListener() : acceptor_(io_, {asio::ip::make_address("127.0.0.1"), 0}) {
        asio::co_spawn(io_, Accept(), asio::detached);
    }
    std::string address() const { return "127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()); }
    // Handles what is ready without blocking. Clients can connect between calls, since the system
    // completes the handshake and queues the connection until it is accepted. The waiting accept
    // keeps io_ from running out of work, so later calls can poll again.
    int accepted() {
        io_.poll();
        return accepted_;
    }

  private:
    asio::awaitable<void> Accept() {
        for (;;) {
            // The socket goes out of scope at the end of each pass, so a connection is closed as
            // soon as it is counted.
            auto [ec, socket] = co_await httpserver::AcceptOne(acceptor_);
            if (ec) {
                co_return;
            }
            ++accepted_;
        }
    }

    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_;
    int accepted_ = 0;
};

TEST_F(ReportTest, RefusedValuesAre400AndRunNoQuery) {
    CountingListener listener;
    auto counting = options_;
    counting.address = listener.address();
    // Short timeouts keep the last request of this test, which gets no reply, from holding up the
    // run.
    counting.connect_timeout = std::chrono::milliseconds(300);
    counting.operation_timeout = std::chrono::milliseconds(300);
    // Besides SQL fragments there are plain bad values: 70000 does not fit in 16 bits, the long
    // zoneid does not fit in 64, February has no 30th, and banner_type must match in case.
    const std::pair<const char*, const char*> refused[] = {
        {"bidderid", "1' OR '1'='1"},
        {"bidderid", "1; DROP TABLE ssp_vx_hourly_table"},
        {"bidderid", "70000"},
        {"zoneid", "99999999999999999999999"},
        {"zoneid", "-5"},
        {"banner_type", "banner' UNION ALL SELECT 1 --"},
        {"banner_type", "VIDEO"},
        {"from", "2024-02-30"},
        {"from", "2024-03-04') OR 1=1 --"},
        {"to", "tomorrow"},
        {"to", "2024-03-04 25:00"},
    };
    for (auto format : {Format::kPage, Format::kCsv}) {
        for (const auto& [name, value] : refused) {
            auto answer = Serve({{name, value}}, format, counting);
            EXPECT_EQ(answer.status, 400) << name << "=" << value;
            // The reason has to begin with the parameter's name, so a user can tell which value
            // was refused.
            EXPECT_TRUE(answer.body.starts_with(name)) << answer.body;
        }
        // Both dates are valid by themselves; it is their order that must be refused.
        auto inverted = Serve({{"from", "2024-03-05"}, {"to", "2024-03-04"}}, format, counting);
        EXPECT_EQ(inverted.status, 400);
    }
    // 11 values and one inverted range in two formats make 24 requests, none of which may have
    // opened a connection.
    EXPECT_EQ(listener.accepted(), 0);
    // The tables are untouched.
    EXPECT_EQ(clickConnect::testing::QueryTsv("SELECT count() FROM report_itest.ssp_vx_hourly_table"),
              "864\n");
    // A valid value does reach the stand-in (which never answers): the count above
    // is no accident of the listener.
    auto accepted = Serve({{"bidderid", "1"}}, Format::kPage, counting);
    EXPECT_EQ(accepted.status, 503);
    EXPECT_EQ(listener.accepted(), 1);
}

}  // namespace
}  // namespace report
