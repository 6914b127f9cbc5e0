// The hourly roll-up against ClickHouse, each test in a database of its own, on
// rows stamped in past hours.

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <future>
#include <limits>
#include <mutex>
#include <thread>

#include "ssp/clickConnect/test_query.h"
#include "ssp/logger/logger.h"
#include "ssp/redisClient/pool.h"
#include "ssp/rollup/rollup.h"
#include "ssp/rollup/rollup_itest_support.h"
#include "ssp/tracking/records.h"
#include "tests/support/redis_set.h"
#include "tests/support/service_process.h"
#include "tests/support/test_database.h"

namespace {

namespace asio = boost::asio;
using clickConnect::testing::QueryTsv;
using namespace std::chrono_literals;
using rollup::CivilHour;

using rollup::testing::Local;
using rollup::testing::RunTask;

// Distinct values of `n` give distinct ids, since it becomes the last byte; the one-byte parameter
// limits a test to 256 of them. Tests may reuse each other's numbers, as they don't share a
// database.
clickConnect::Uuid Id(std::uint8_t n) {
    clickConnect::Uuid u;
    u.bytes[15] = n;
    return u;
}

// Fixture that gives each test a freshly created database and a copy of what the roll-up logs to
// standard output. The helpers write raw rows with chosen local times through the tracking
// records, and read the reports back as tab-separated text, so a test compares whole report tables
// with literal strings.
class Rollup : public ::testing::Test {
  protected:
    void SetUp() override {
        auto addr = clickConnect::testing::TestAddress();
        if (!addr) {
            // Skipping here leaves `db_` empty, which tells TearDown, still run by GoogleTest
            // after a skip, that there is no database to drop.
            GTEST_SKIP() << "ORVANE_CLICKHOUSE_ADDR not set (run through scripts/test)";
        }
        // The process id keeps parallel test processes apart, the counter the tests within one
        // process.
        static int n = 0;
        db_ = "rollup_itest_" + std::to_string(::getpid()) + "_" + std::to_string(++n);
        // An empty string means success; any other text is shown by the assertion. `db_` is
        // already set at this point, so TearDown also drops a database whose creation stopped
        // halfway.
        ASSERT_EQ(testsupport::CreateTestDatabase(db_, ORVANE_SCHEMA_SQL), "");
        options_.address = *addr;
        options_.hello.database = db_;
        // Standard output lines alone are kept, so the exact comparisons with TakeOut() aren't
        // disturbed by lines logged elsewhere. The callback holds `this` and has to be removed
        // before the fixture is destroyed.
        logger::SetSinkForTesting([this](logger::Output o, std::string_view line) {
            if (o == logger::Output::kStdOut) {
                std::lock_guard lock(mutex_);
                out_ += line;
            }
        });
    }
    void TearDown() override {
        // Goes first, so that no line logged from here on reaches a fixture about to be destroyed.
        logger::SetSinkForTesting({});
        if (!db_.empty()) {
            QueryTsv("DROP DATABASE IF EXISTS " + db_);
        }
    }

    // Hands over the text gathered so far and empties the buffer, so the next call returns just
    // what was logged after this one.
    std::string TakeOut() {
        std::lock_guard lock(mutex_);
        return std::exchange(out_, {});
    }

    // Opens a connection for this one insert and sends the record as a single block; the table
    // name comes from the record type's schema. The coroutine reads `table` and `record` through
    // the lambda's reference captures, which hold because RunTask returns the finished status
    // before the lambda and the locals go away.
    template <class R>
    void Insert(R record) {
        const std::string table(tracking::Schema<R>::kTable);
        auto status = RunTask([&]() -> asio::awaitable<clickConnect::Status> {
            auto [c, st] = co_await clickConnect::Connection::Open(options_);
            if (!c) {
                co_return st;
            }
            co_return co_await c->Insert(table, tracking::ToBlock(std::move(record)));
        }());
        // A failed ASSERT in a helper leaves the helper, not the test: the test is marked failed
        // but its remaining statements still run.
        ASSERT_TRUE(status.ok()) << status.error;
    }

    // Writes one request row for one DSP. A record is a set of columns, so each column gets
    // exactly one value; an ad request sent to three DSPs is three calls with the same id.
    void Request(clickConnect::Uuid id, std::uint16_t bidder, clickConnect::DateTime at) {
        tracking::Track_request r;
        r.Request_id.push_back(id);
        r.Bidderid.push_back(bidder);
        r.Zoneid.push_back(12);
        r.Banner_type.push_back("video");
        for (auto* col : {&r.Country_code, &r.Country_Name, &r.Domain, &r.Os, &r.Ip, &r.User_agent,
                          &r.Language, &r.Currency, &r.User_age, &r.User_gender, &r.Browser, &r.Device_type,
                          &r.Device_make, &r.Device_model, &r.Page_url, &r.Ref_url}) {
            col->push_back("x");
        }
        // Replaces the filler "x" the loop has just written, so the country shown by Hourly() is a
        // recognisable value.
        r.Country_code.back() = "DE";
        r.Req_count.push_back(1);
        r.Date_time.push_back(at);
        Insert(std::move(r));
    }

    void Response(clickConnect::Uuid id, std::uint16_t bidder, clickConnect::DateTime at) {
        tracking::Track_Response r;
        r.Request_id.push_back(id);
        r.Bidderid.push_back(bidder);
        r.Zoneid.push_back(12);
        r.Banner_type.push_back("video");
        r.Res_count.push_back(1);
        r.Date_time.push_back(at);
        Insert(std::move(r));
    }

    // One win row that counts one win and one impression, so `win_c` and `imp_c` in the expected
    // rows rise together. `price` goes in unchecked, which lets a test send values outside the
    // valid range.
    void Win(clickConnect::Uuid id, std::uint16_t bidder, double price, clickConnect::DateTime at) {
        tracking::Win_notice r;
        r.Request_id.push_back(id);
        r.Bidderid.push_back(bidder);
        r.Zoneid.push_back(12);
        r.Banner_type.push_back("video");
        r.Win_count.push_back(1);
        r.Impression_count.push_back(1);
        r.Won_price.push_back(price);
        r.Date_time.push_back(at);
        Insert(std::move(r));
    }

    // Many rows of one request in one insert each: request (and response) rows
    // for `entries` DSP entries over `dsps` DSPs, and `wins` win rows spread over them.
    void OneBusyRequest(clickConnect::Uuid id, int entries, int dsps, int wins, double price,
                        clickConnect::DateTime at) {
        tracking::Track_request req;
        tracking::Track_Response res;
        for (int i = 0; i < entries; ++i) {
            // Deals the entries out to DSPs 1 to `dsps` in turn: with 10,000 entries and 5,000
            // DSPs, entries 0 and 5,000 both go to DSP 1. `dsps` has to fit in 16 bits.
            const auto bidder = static_cast<std::uint16_t>(1 + i % dsps);
            req.Request_id.push_back(id);
            req.Bidderid.push_back(bidder);
            req.Zoneid.push_back(12);
            req.Banner_type.push_back("video");
            for (auto* col : {&req.Country_code, &req.Country_Name, &req.Domain, &req.Os, &req.Ip, &req.User_agent,
                              &req.Language, &req.Currency, &req.User_age, &req.User_gender, &req.Browser,
                              &req.Device_type, &req.Device_make, &req.Device_model, &req.Page_url, &req.Ref_url}) {
                col->push_back("x");
            }
            req.Country_code.back() = "DE";
            req.Req_count.push_back(1);
            req.Date_time.push_back(at);
            res.Request_id.push_back(id);
            res.Bidderid.push_back(bidder);
            res.Zoneid.push_back(12);
            res.Banner_type.push_back("video");
            res.Res_count.push_back(1);
            res.Date_time.push_back(at);
        }
        // Wins get their own loop because their number is independent of the entries; the same
        // dealing gives 50,000 wins over 5,000 DSPs as ten each.
        tracking::Win_notice win;
        for (int i = 0; i < wins; ++i) {
            win.Request_id.push_back(id);
            win.Bidderid.push_back(static_cast<std::uint16_t>(1 + i % dsps));
            win.Zoneid.push_back(12);
            win.Banner_type.push_back("video");
            win.Win_count.push_back(1);
            win.Impression_count.push_back(1);
            win.Won_price.push_back(price);
            win.Date_time.push_back(at);
        }
        // Three inserts in all, however many rows there are; the single-row helpers would open a
        // connection for each row.
        Insert(std::move(req));
        Insert(std::move(res));
        Insert(std::move(win));
    }

    // Uses zone 5 where the request, response and win helpers use 12, so a zone taken from the
    // wrong raw table would show in the report.
    void Vast(std::uint16_t bidder, std::string event, clickConnect::DateTime at) {
        tracking::VastCount r;
        r.Bidderid.push_back(bidder);
        r.Zoneid.push_back(5);
        r.Event.push_back(std::move(event));
        r.Count.push_back(1);
        r.Date_time.push_back(at);
        Insert(std::move(r));
    }

    // The order by hour and DSP makes the text comparable with a literal. It settles the order
    // fully as long as a DSP has one row per hour, which holds here because the helpers write one
    // zone and one country.
    std::string Hourly() {
        return QueryTsv(
            "SELECT toString(time), bidderid, zoneid, country_code, req_c, res_c, win_c, imp_c, won_p, "
            "adm_r FROM " +
            db_ + ".ssp_vx_hourly_table ORDER BY time, bidderid");
    }
    // The event is part of the order, so "complete" comes before "start" in the expected text
    // whatever order the rows were written in.
    std::string VastReport() {
        return QueryTsv("SELECT toString(time), bidderid, zoneid, event, event_count FROM " + db_ +
                        ".ssp_vx_vast_report ORDER BY time, bidderid, event");
    }
    // Raw rows per hour over all four tables: "hour\trows" lines.
    std::string RawHours() {
        // Stacks the hour of each raw row from the four tables and counts per hour, so two
        // requests and one win at 10:xx give "10:00:00" with 3. With no raw rows there is no group
        // and the result is empty, which is what tests pass as "everything deleted".
        std::string q = "SELECT toString(h), count() FROM (";
        const char* tables[] = {"ssp_vx_request_stats", "ssp_vx_response_stats", "ssp_vx_win_stats",
                                "ssp_vx_vast_stats"};
        for (int i = 0; i < 4; ++i) {
            q += std::string(i ? " UNION ALL " : "") + "SELECT toStartOfHour(datatime) AS h FROM " + db_ +
                 "." + tables[i];
        }
        return QueryTsv(q + ") GROUP BY h ORDER BY h");
    }
    // Deletes are carried out in the background: waits until the raw rows look as expected.
    std::string WaitRawHours(const std::string& want) {
        std::string got;
        // Looks up to 200 times with 100 ms between looks, so at least 20 seconds pass before it
        // gives up. It returns the last text seen instead of failing, so the caller's EXPECT_EQ
        // shows which hours were left.
        for (int i = 0; i < 200 && (got = RawHours()) != want; ++i) {
            std::this_thread::sleep_for(100ms);
        }
        return got;
    }

    // The log lines expected for the deletes of one hour. The order of the tables matters, because
    // tests compare the whole output and not single lines.
    static std::string DeleteLines(const std::string& hour) {
        std::string out;
        for (const char* t :
             {"ssp_vx_request_stats", "ssp_vx_response_stats", "ssp_vx_win_stats", "ssp_vx_vast_stats"}) {
            out += std::string("ALTER TABLE ") + t + " DELETE WHERE toStartOfHour(datatime)='" + hour + "'\n";
        }
        return out;
    }

    // A store of the fleet's, or nothing when the tests run without Redis.
    static std::shared_ptr<redisClient::Pool> Store() {
        // Each call builds a new pool, so leases share a client just when a test hands them the
        // same pointer.
        const std::string addr = testsupport::Env("ORVANE_REDIS_ADDR");
        if (addr.empty()) {
            return nullptr;
        }
        redisClient::Settings settings;
        settings.address = addr;
        return std::make_shared<redisClient::Pool>(settings);
    }

    std::string db_;
    // Used both by Insert and by the runs under test, so the roll-up works on the database the
    // rows were written to.
    clickConnect::ConnectOptions options_;
    rollup::RollupLease lone_;  // a lone instance: no store, always its own lease
    std::mutex mutex_;
    std::string out_;
};

// Runs the same hour three times: with its raw rows present, right after their deletes were sent,
// and once they are gone. The reports have to be identical after each, which is what lets an
// operator or a retry repeat an hour.
TEST_F(Rollup, EachDspCountsItsOwnOnceAndOtherHoursUntouched) {
    // One ad request at 10:20 names DSPs 1, 2 and 3; 1 and 2 answer; DSP 2 wins, its beacon at 10:21.
    Request(Id(1), 1, Local(2020, 3, 5, 10, 20));
    Request(Id(1), 2, Local(2020, 3, 5, 10, 20));
    Request(Id(1), 3, Local(2020, 3, 5, 10, 20));
    Response(Id(1), 1, Local(2020, 3, 5, 10, 20));
    Response(Id(1), 2, Local(2020, 3, 5, 10, 20));
    Win(Id(1), 2, 0.05, Local(2020, 3, 5, 10, 21));
    Vast(2, "start", Local(2020, 3, 5, 10, 30));
    Vast(2, "start", Local(2020, 3, 5, 10, 31));
    Vast(2, "complete", Local(2020, 3, 5, 10, 40));
    // The next hour, which this run must leave alone.
    Request(Id(2), 3, Local(2020, 3, 5, 11, 5));
    Vast(3, "start", Local(2020, 3, 5, 11, 6));

    // Parse yields an empty optional for text of any other form, so it may be dereferenced
    // unchecked just because the literal is a full, valid hour.
    const auto hour = *CivilHour::Parse("2020-03-05 10:00:00");
    ASSERT_TRUE(RunTask(rollup::RollUpOneHour(options_, hour, lone_)));
    // Compares the whole output, so an extra statement, a delete for the 11:00 hour or a changed
    // order would fail here.
    EXPECT_EQ(TakeOut(), "cron started\nclickhouse connected\n" + DeleteLines("2020-03-05 10:00:00") +
                             "cron completed\n");
    // Each DSP its own request and response; the win and its price the winner's only.
    const std::string hourly =
        "2020-03-05 10:00:00\t1\t12\tDE\t1\t1\t0\t0\t0\t0\n"
        "2020-03-05 10:00:00\t2\t12\tDE\t1\t1\t1\t1\t0.05\t0\n"
        "2020-03-05 10:00:00\t3\t12\tDE\t1\t0\t0\t0\t0\t0\n";
    const std::string vast = "2020-03-05 10:00:00\t2\t5\tcomplete\t1\n2020-03-05 10:00:00\t2\t5\tstart\t2\n";
    EXPECT_EQ(Hourly(), hourly);
    EXPECT_EQ(VastReport(), vast);
    // The request has three DSP rows but one win of 0.05. Joining the win to the request id alone
    // would credit it to each DSP and give 0.15 and 3.
    EXPECT_EQ(QueryTsv("SELECT sum(won_p), sum(win_c) FROM " + db_ + ".ssp_vx_hourly_table"), "0.05\t1\n");

    // Run again at once, while the deletes may still be under way: nothing is added.
    ASSERT_TRUE(RunTask(rollup::RollUpOneHour(options_, hour, lone_)));
    EXPECT_EQ(Hourly(), hourly);
    EXPECT_EQ(VastReport(), vast);
    // The two rows left are the request of 11:05 and the VAST event of 11:06.
    EXPECT_EQ(WaitRawHours("2020-03-05 11:00:00\t2\n"), "2020-03-05 11:00:00\t2\n");
    TakeOut();

    // And once the raw rows are gone: still nothing added, nothing else deleted.
    ASSERT_TRUE(RunTask(rollup::RollUpOneHour(options_, hour, lone_)));
    EXPECT_EQ(Hourly(), hourly);
    EXPECT_EQ(VastReport(), vast);
    EXPECT_EQ(WaitRawHours("2020-03-05 11:00:00\t2\n"), "2020-03-05 11:00:00\t2\n");
}

// Won prices above the highest valid one, negative or not a number count their
// wins but no revenue, so no sum can overflow; the highest price is the target's.
TEST_F(Rollup, WonPricesOutsideTheValidRangeCountNoRevenue) {
    // With a limit of 1000, the prices 0.5 and 1000 count and add up to 1000.5, which also shows
    // that the limit itself is valid; with a limit of 5 just 0.5 remains. All six wins count in
    // both cases.
    const struct {
        double max_price;
        std::string want;  // won_p, win_c of DSP 1
    } cases[] = {{1000, "1000.5\t6\n"}, {5, "0.5\t6\n"}};
    // Each case gets a day of its own, so its hour has a separate report row and the second case
    // isn't affected by the first.
    int day = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.max_price);
        const auto at = Local(2020, 5, day, 10, 1);
        Request(Id(20), 1, at);
        for (double price : {0.5, 1000.0, 1001.0, 1e308, -3.0, std::numeric_limits<double>::quiet_NaN()}) {
            Win(Id(20), 1, price, at);
        }
        char hour[32];
        // The day needs its leading zero, since Parse accepts exactly the "YYYY-MM-DD HH:00:00"
        // form.
        std::snprintf(hour, sizeof hour, "2020-05-%02d 10:00:00", day);
        ASSERT_TRUE(RunTask(rollup::RollUpOneHour(options_, *CivilHour::Parse(hour), lone_, {"", c.max_price})));
        EXPECT_EQ(QueryTsv("SELECT won_p, win_c FROM " + db_ + ".ssp_vx_hourly_table WHERE toDayOfMonth(time) = " +
                           std::to_string(day)),
                  c.want);
        ++day;
    }
}

// One request with 10,000 DSP entries (two for each of 5,000 DSPs) and 50,000 win
// rows: the join stays one row per request row, well within the server's memory,
// and each DSP's wins count once.
TEST_F(Rollup, OneHugeRequestRollsUp) {
    // Pairing each request row with each win row of this id would make 10,000 times 50,000, or 500
    // million, rows.
    OneBusyRequest(Id(21), 10'000, 5'000, 50'000, 0.01, Local(2020, 5, 9, 10, 1));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_TRUE(RunTask(rollup::RollUpOneHour(options_, *CivilHour::Parse("2020-05-09 10:00:00"), lone_)));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
    // Each DSP has two request rows and ten wins, so `win_c` must be 10; 20 would mean the wins
    // were counted once per request row. Revenue is 50,000 times 0.01, or 500, rounded because a
    // sum of binary fractions needn't hit that value exactly.
    EXPECT_EQ(QueryTsv("SELECT count(), sum(req_c), sum(res_c), sum(win_c), sum(imp_c), round(sum(won_p), 6), "
                       "min(win_c), max(win_c), min(req_c), max(res_c) FROM " +
                       db_ + ".ssp_vx_hourly_table"),
              "5000\t10000\t10000\t50000\t50000\t500\t10\t10\t2\t2\n");
}

// Moves the hourly report table away so that its statement fails while the VAST report still
// succeeds. The raw rows are the sole source for a later attempt, so no delete may be sent until
// both reports are written.
TEST_F(Rollup, FailedReportStatementKeepsTheRawRows) {
    Request(Id(3), 1, Local(2020, 3, 6, 10, 1));
    Win(Id(3), 1, 1.5, Local(2020, 3, 6, 10, 2));
    Vast(1, "start", Local(2020, 3, 6, 10, 3));
    ASSERT_EQ(QueryTsv("RENAME TABLE " + db_ + ".ssp_vx_hourly_table TO " + db_ + ".away"), "");

    const auto hour = *CivilHour::Parse("2020-03-06 10:00:00");
    EXPECT_FALSE(RunTask(rollup::RollUpOneHour(options_, hour, lone_)));
    const std::string out = TakeOut();
    EXPECT_EQ(out.find("ALTER TABLE"), std::string::npos) << out;
    EXPECT_NE(out.find("raw rows of 2020-03-06 10:00:00 kept for the next run\n"), std::string::npos) << out;
    // "cron completed" and its newline are 15 characters, so this checks that it is the last line:
    // a failed run still logs its end.
    EXPECT_EQ(out.rfind("cron completed\n"), out.size() - 15) << out;
    // Deletes work in the background, so a look straight away could find the rows even if a delete
    // had been sent. The pause gives such a delete time to show.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(RawHours(), "2020-03-06 10:00:00\t3\n");
    // The VAST report went through and is not written twice.
    EXPECT_EQ(VastReport(), "2020-03-06 10:00:00\t1\t5\tstart\t1\n");

    // With the table back, the same hour is simply run again: the hourly row appears, the VAST
    // count stays at 1 and the raw rows go.
    ASSERT_EQ(QueryTsv("RENAME TABLE " + db_ + ".away TO " + db_ + ".ssp_vx_hourly_table"), "");
    EXPECT_TRUE(RunTask(rollup::RollUpOneHour(options_, hour, lone_)));
    EXPECT_EQ(Hourly(), "2020-03-06 10:00:00\t1\t12\tDE\t1\t0\t1\t1\t1.5\t0\n");
    EXPECT_EQ(VastReport(), "2020-03-06 10:00:00\t1\t5\tstart\t1\n");
    EXPECT_EQ(WaitRawHours(""), "");
}

// Rows lie in three past hours and in the current one, as after missed runs; a single call has to
// work through the past hours.
TEST_F(Rollup, CatchesUpMissedHoursAndLeavesTheCurrentOne) {
    Request(Id(4), 1, Local(2020, 3, 7, 7, 59));
    Request(Id(5), 1, Local(2020, 3, 7, 8, 15));
    Vast(2, "midpoint", Local(2020, 3, 7, 8, 16));
    Request(Id(6), 2, Local(2020, 3, 7, 9, 45));
    Win(Id(6), 2, 0.25, Local(2020, 3, 7, 10, 2));  // late beacon: its own hour is the current one
    Request(Id(7), 3, Local(2020, 3, 7, 10, 1));

    const auto current = *CivilHour::Parse("2020-03-07 10:00:00");
    EXPECT_TRUE(RunTask(rollup::Clickhouse_Cron(options_, current, lone_)));
    // The deletes appear hour by hour, oldest first, and there are none for 10:00.
    EXPECT_EQ(TakeOut(), "cron started\nclickhouse connected\n" + DeleteLines("2020-03-07 07:00:00") +
                             DeleteLines("2020-03-07 08:00:00") + DeleteLines("2020-03-07 09:00:00") +
                             "cron completed\n");
    // The win stamped 10:02 is counted under 09:00, the hour of its request of 09:45, so a win is
    // found by request and not by its own time.
    EXPECT_EQ(Hourly(),
              "2020-03-07 07:00:00\t1\t12\tDE\t1\t0\t0\t0\t0\t0\n"
              "2020-03-07 08:00:00\t1\t12\tDE\t1\t0\t0\t0\t0\t0\n"
              "2020-03-07 09:00:00\t2\t12\tDE\t1\t0\t1\t1\t0.25\t0\n");
    EXPECT_EQ(VastReport(), "2020-03-07 08:00:00\t2\t5\tmidpoint\t1\n");
    // The late win's raw row stays although it is already counted, because deletes go by the row's
    // own hour; with the request of 10:01 that makes two.
    EXPECT_EQ(WaitRawHours("2020-03-07 10:00:00\t2\n"), "2020-03-07 10:00:00\t2\n");

    // Nothing left before the current hour: a run sends no statement beyond its probes.
    EXPECT_TRUE(RunTask(rollup::Clickhouse_Cron(options_, current, lone_)));
    EXPECT_EQ(TakeOut(), "cron started\nclickhouse connected\ncron completed\n");
}

// Runs the command-line tool as a separate process and checks its exit status: 2 for arguments it
// can't use, 1 for an hour it didn't roll up, 0 for success.
TEST_F(Rollup, OperatorTool) {
    Request(Id(8), 4, Local(2020, 3, 8, 10, 1));
    // Put in front of the command, these assignments reach the tool through the shell, so it works
    // on this test's database.
    const std::string env =
        "ORVANE_CLICKHOUSE_ADDR=" + options_.address + " ORVANE_CLICKHOUSE_DATABASE=" + db_ + " ";
    const auto run = [&](const std::string& args) {
        const std::string cmd = env + ORVANE_ROLLUP_BINARY + " " + args + " >/dev/null 2>&1";
        const int status = std::system(cmd.c_str());
        // std::system returns a wait status, not the exit code. A tool ended by a signal gives -1,
        // which matches none of the expected codes.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(run("--hour 2020-03-08"), 2);
    EXPECT_EQ(run(""), 2);
    EXPECT_EQ(run("--hour '2999-01-01 00:00:00'"), 1);  // not over yet
    // A report table that is missing makes the run fail with 1; the raw rows must survive that, as
    // the later run with status 0 still counts the request.
    ASSERT_EQ(QueryTsv("RENAME TABLE " + db_ + ".ssp_vx_hourly_table TO " + db_ + ".away"), "");
    EXPECT_EQ(run("--hour '2020-03-08 10:00:00'"), 1);
    ASSERT_EQ(QueryTsv("RENAME TABLE " + db_ + ".away TO " + db_ + ".ssp_vx_hourly_table"), "");
    EXPECT_EQ(run("--hour '2020-03-08 10:00:00'"), 0);
    EXPECT_EQ(Hourly(), "2020-03-08 10:00:00\t4\t12\tDE\t1\t0\t0\t0\t0\t0\n");
    EXPECT_EQ(WaitRawHours(""), "");
}

// Instances of a fleet run at the same moment: one holds the lease and rolls up,
// the others skip; every row is counted once.
TEST_F(Rollup, FourInstancesAtOnceCountEveryRowOnce) {
    auto store = Store();
    if (!store) {
        GTEST_SKIP() << "ORVANE_REDIS_ADDR not set (run through scripts/test)";
    }
    Request(Id(9), 1, Local(2020, 3, 9, 10, 1));
    Response(Id(9), 1, Local(2020, 3, 9, 10, 1));
    Win(Id(9), 1, 0.5, Local(2020, 3, 9, 10, 2));
    Request(Id(10), 2, Local(2020, 3, 9, 11, 3));
    Vast(2, "start", Local(2020, 3, 9, 11, 4));
    const auto current = *CivilHour::Parse("2020-03-09 12:00:00");

    // All four runs share this context and are driven by the one thread in io.run(), taking turns
    // whenever one waits for the network. io.run() returns once the last has finished, so the
    // futures below are ready.
    asio::io_context io;
    std::vector<std::unique_ptr<rollup::RollupLease>> leases;
    std::vector<std::future<bool>> runs;
    for (int i = 0; i < 4; ++i) {
        // Each lease is allocated separately, so the vector may grow without moving a lease that a
        // run already uses. The database name in the key keeps other test processes from competing
        // for it.
        leases.push_back(std::make_unique<rollup::RollupLease>(store, 60s, "rollup-itest:" + db_));
        runs.push_back(asio::co_spawn(io, rollup::Clickhouse_Cron(options_, current, *leases.back()),
                                      asio::use_future));
    }
    io.run();
    int held = 0;
    for (int i = 0; i < 4; ++i) {
        // A run that finds the lease taken also returns true: skipping is not a failure. Who did
        // the work shows in last_take().
        EXPECT_TRUE(runs[i].get());
        held += leases[i]->last_take() == rollup::RollupLease::Take::kHeld;
    }
    EXPECT_EQ(held, 1);
    const std::string out = TakeOut();
    std::size_t skipped = 0;
    // Counts the skip lines; moving on by one character steps past the match just found. Four runs
    // with one holder leave three.
    for (auto at = out.find("cron skipped: another instance is rolling up\n"); at != std::string::npos;
         at = out.find("cron skipped", at + 1)) {
        ++skipped;
    }
    EXPECT_EQ(skipped, 3u) << out;
    EXPECT_EQ(Hourly(),
              "2020-03-09 10:00:00\t1\t12\tDE\t1\t1\t1\t1\t0.5\t0\n"
              "2020-03-09 11:00:00\t2\t12\tDE\t1\t0\t0\t0\t0\t0\n");
    EXPECT_EQ(VastReport(), "2020-03-09 11:00:00\t2\t5\tstart\t1\n");
    EXPECT_EQ(WaitRawHours(""), "");
}

// Four operator tools started at the same moment, as separate processes.
TEST_F(Rollup, FourToolsAtOnceCountEveryRowOnce) {
    // The tool reads its own settings from the environment, so the test checks just that an
    // address is set and builds no client.
    if (testsupport::Env("ORVANE_REDIS_ADDR").empty()) {
        GTEST_SKIP() << "ORVANE_REDIS_ADDR not set (run through scripts/test)";
    }
    Request(Id(11), 3, Local(2020, 3, 10, 10, 1));
    Request(Id(12), 3, Local(2020, 3, 10, 10, 2));
    Win(Id(12), 3, 2.0, Local(2020, 3, 10, 10, 3));
    Vast(3, "complete", Local(2020, 3, 10, 10, 4));
    const std::string cmd = "ORVANE_CLICKHOUSE_ADDR=" + options_.address + " ORVANE_CLICKHOUSE_DATABASE=" + db_ +
                            " " + ORVANE_ROLLUP_BINARY + " --hour '2020-03-10 10:00:00' >/dev/null 2>&1";
    std::vector<std::future<int>> tools;
    for (int i = 0; i < 4; ++i) {
        // std::system blocks until its command ends, so each tool gets a thread, with
        // std::launch::async ruling out a deferred start that would run them one after another.
        tools.push_back(std::async(std::launch::async, [&] {
            const int status = std::system(cmd.c_str());
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }));
    }
    int succeeded = 0;
    for (auto& t : tools) {
        const int status = t.get();
        EXPECT_TRUE(status == 0 || status == 1) << status;  // 1: another one held the lease
        succeeded += status == 0;
    }
    // More than one may succeed: a tool that starts after the holder has released the lease takes
    // it in turn and finds the hour already done. The report below shows that this adds nothing.
    EXPECT_GE(succeeded, 1);
    EXPECT_EQ(Hourly(), "2020-03-10 10:00:00\t3\t12\tDE\t2\t0\t1\t1\t2\t0\n");
    EXPECT_EQ(VastReport(), "2020-03-10 10:00:00\t3\t5\tcomplete\t1\n");
    EXPECT_EQ(WaitRawHours(""), "");
}

// A holder that dies keeps the lease only until it expires; a holder whose lease
// passed to another can neither extend nor release it.
TEST_F(Rollup, LeaseExpiresAndIsFenced) {
    auto store = Store();
    if (!store) {
        GTEST_SKIP() << "ORVANE_REDIS_ADDR not set (run through scripts/test)";
    }
    Request(Id(13), 4, Local(2020, 3, 11, 10, 1));
    const std::string key = "rollup-itest:" + db_;
    const auto current = *CivilHour::Parse("2020-03-11 11:00:00");
    std::string error;

    // Acquired but not released, this lease stands for an instance that died during a run.
    rollup::RollupLease dead(store, 1500ms, key);
    ASSERT_EQ(RunTask(dead.Acquire(error)), rollup::RollupLease::Take::kHeld) << error;
    rollup::RollupLease other(store, 60s, key);
    // The run ends normally without touching the reports, since the lease still has time left.
    EXPECT_TRUE(RunTask(rollup::Clickhouse_Cron(options_, current, other)));
    EXPECT_EQ(other.last_take(), rollup::RollupLease::Take::kBusy);
    EXPECT_EQ(Hourly(), "");

    // Just past the 1500 ms the first lease was taken for.
    std::this_thread::sleep_for(1600ms);
    EXPECT_EQ(RunTask(other.Acquire(error)), rollup::RollupLease::Take::kHeld) << error;
    EXPECT_FALSE(RunTask(dead.Extend()));
    // Has to leave the key alone, as it now belongs to `other`; the Extend below succeeds just if
    // it did.
    RunTask(dead.Release());
    EXPECT_TRUE(RunTask(other.Extend()));
    RunTask(other.Release());

    // `other` gave its lease back above, so this run has to acquire a new one. The hour skipped
    // earlier is now rolled up.
    EXPECT_TRUE(RunTask(rollup::Clickhouse_Cron(options_, current, other)));
    EXPECT_EQ(other.last_take(), rollup::RollupLease::Take::kHeld);
    EXPECT_EQ(Hourly(), "2020-03-11 10:00:00\t4\t12\tDE\t1\t0\t0\t0\t0\t0\n");
    // Released after the run: the next one takes it at once.
    EXPECT_EQ(RunTask(dead.Acquire(error)), rollup::RollupLease::Take::kHeld);
    RunTask(dead.Release());
}

// The fence across a failover: a lease the primary alone holds would be lost
// with it. While the replica cannot acknowledge (stopped), the lease is not
// taken, nor extended; once it can, both go through.
TEST_F(Rollup, LeaseCountsOnlyOnceAReplicaHasIt) {
    auto set = testsupport::RedisSet::FromEnvironment();
    if (!set) {
        GTEST_SKIP() << "ORVANE_TEST_REDIS_* not set (run through scripts/test)";
    }
    ASSERT_TRUE(set->WaitWhole(60s));
    auto store = std::make_shared<redisClient::Pool>(set->ClientSettings(0));
    const std::string key = "rollup-itest:" + db_;
    std::string error;
    rollup::RollupLease first(store, 60s, key, 300ms);
    ASSERT_EQ(RunTask(first.Acquire(error)), rollup::RollupLease::Take::kHeld) << error;
    EXPECT_TRUE(RunTask(first.Extend()));

    const std::string replica = set->OtherNode(set->Primary());
    // SIGSTOP freezes the replica without closing its connections, so it still looks attached to
    // the primary but can't acknowledge a write.
    ASSERT_TRUE(set->Signal(replica, SIGSTOP));
    EXPECT_FALSE(RunTask(first.Extend()));
    // Removes the first lease at the primary, so that the attempt below fails for want of an
    // acknowledgement and not because the key is taken: kFailed, not kBusy.
    RunTask(first.Release());
    rollup::RollupLease second(store, 60s, key, 300ms);
    EXPECT_EQ(RunTask(second.Acquire(error)), rollup::RollupLease::Take::kFailed);
    EXPECT_EQ(error, "no replica acknowledged the lease");
    ASSERT_TRUE(set->Signal(replica, SIGCONT));

    // Given back when not acknowledged: nothing is left in the way.
    EXPECT_EQ(RunTask(second.Acquire(error)), rollup::RollupLease::Take::kHeld) << error;
    EXPECT_TRUE(RunTask(second.Extend()));
    RunTask(second.Release());
}

// Two instances roll up at the same moment as the primary is killed, several
// times over, each time on rows of another hour: every report row holds the raw
// rows exactly once.
TEST_F(Rollup, TwoInstancesAcrossFailoversCountEveryRowOnce) {
    auto set = testsupport::RedisSet::FromEnvironment();
    if (!set) {
        GTEST_SKIP() << "ORVANE_TEST_REDIS_* not set (run through scripts/test)";
    }
    constexpr int kRounds = 3;
    std::string want_hourly;
    std::string want_vast;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_TRUE(set->WaitWhole(90s)) << round;
        // Rounds use 10, 11 and 12 April, so each adds report rows of its own. With three ids per
        // round, from 40 to 48, no id is used twice either.
        const int day = 10 + round;
        char hour[32];
        std::snprintf(hour, sizeof hour, "2020-04-%02d 10:00:00", day);
        for (std::uint8_t n = 0; n < 3; ++n) {
            const auto id = Id(static_cast<std::uint8_t>(40 + 3 * round + n));
            Request(id, 7, Local(2020, 4, day, 10, 5 + n));
            Response(id, 7, Local(2020, 4, day, 10, 5 + n));
        }
        Win(Id(static_cast<std::uint8_t>(40 + 3 * round)), 7, 1.25, Local(2020, 4, day, 10, 9));
        Vast(7, "start", Local(2020, 4, day, 10, 9));
        Vast(7, "start", Local(2020, 4, day, 10, 10));
        // Reports of earlier rounds stay in the tables, so the expected text grows by a line per
        // round; rising days keep it in the order of the queries. Three requests, three responses
        // and one win of 1.25 make the hourly row, two "start" events the VAST row.
        want_hourly += std::string(hour) + "\t7\t12\tDE\t3\t3\t1\t1\t1.25\t0\n";
        want_vast += std::string(hour) + "\t7\t5\tstart\t2\n";
        // The following hour counts as the current one, which makes 10:00 a past hour to roll up.
        const auto current = CivilHour::Parse(hour)->Plus(1);

        const std::string primary = set->Primary();
        ASSERT_FALSE(primary.empty());
        // Each instance its own store client, as two processes would have.
        std::vector<std::shared_ptr<redisClient::Pool>> stores;
        std::vector<std::unique_ptr<rollup::RollupLease>> leases;
        for (int i = 0; i < 2; ++i) {
            stores.push_back(std::make_shared<redisClient::Pool>(set->ClientSettings(0)));
            // Short, so a lease left behind by a run the failover broke frees soon.
            leases.push_back(std::make_unique<rollup::RollupLease>(stores.back(), 4s, "rollup-itest:" + db_));
        }
        // Both run, while the primary is killed a moment after they start; then
        // again until the hour's raw rows are gone.
        bool killed = false;
        // Indexed by the numeric value of the enum, so it needs a slot for each value of Take.
        int takes[3] = {0, 0, 0};  // by RollupLease::Take
        int failed = 0;
        const auto give_up = std::chrono::steady_clock::now() + 90s;
        // The raw rows go away once a run has written both reports and its deletes have been
        // carried out. A run broken by the failover leaves them in place and the next pass tries
        // again, for up to 90 seconds.
        while (RawHours() != "" && std::chrono::steady_clock::now() < give_up) {
            // A context whose run() has returned for lack of work stays stopped until restarted,
            // so each pass makes a new one.
            asio::io_context io;
            std::vector<std::future<bool>> runs;
            for (int i = 0; i < 2; ++i) {
                runs.push_back(
                    asio::co_spawn(io, rollup::Clickhouse_Cron(options_, current, *leases[i]), asio::use_future));
            }
            std::thread kill;
            // The primary is killed once per round, in the first pass. It takes a second thread
            // because io.run() occupies this one, and the delays of 0, 5 and 10 ms let the kill
            // fall at different points of the run.
            if (!killed) {
                killed = true;
                kill = std::thread([&, round] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(5 * round));
                    set->Signal(primary, SIGKILL);
                });
            }
            io.run();
            if (kill.joinable()) {
                // Destroying a std::thread that is still joinable ends the process. Later passes
                // start no thread, hence the check.
                kill.join();
            }
            for (int i = 0; i < 2; ++i) {
                const bool ok = runs[i].get();
                ++takes[static_cast<int>(leases[i]->last_take())];
                // Failed runs are counted, not asserted: losing the primary may break a run. What
                // has to hold is the content of the reports after the loop.
                failed += ok ? 0 : 1;
            }
            std::this_thread::sleep_for(500ms);
        }
        // How often each outcome occurs depends on timing, so the figures are printed for the
        // reader instead of compared.
        std::printf("round %d: %d runs; lease held %d, busy %d, not taken %d; %d runs failed\n", round,
                    takes[0] + takes[1] + takes[2], takes[0], takes[1], takes[2], failed);
        // Drops this round's log text, whose length varies with the number of passes.
        TakeOut();
        EXPECT_EQ(WaitRawHours(""), "") << round;
        EXPECT_EQ(Hourly(), want_hourly) << round;
        EXPECT_EQ(VastReport(), want_vast) << round;
        // Brings the killed server back, as the next round waits for a whole set before it picks a
        // primary to kill.
        ASSERT_TRUE(set->Restart(primary, true)) << round;
    }
    ASSERT_TRUE(set->WaitWhole(90s));
}

}  // namespace
