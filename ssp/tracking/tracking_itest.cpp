/*
 * Runs the statistics writers against a real ClickHouse server and checks by query what arrived.
 * The fixture gives a test its own database, short flush and retry times and a log sink; a test
 * then calls Start, records rows through the Track_ functions, calls Stop and compares table
 * counts, writer counters and printed lines. Log lines can arrive from another thread while a test
 * runs, so the sink and its reader share one mutex. The cases go from plain delivery, through
 * failing tables and a server outage, to a spool left by an earlier run.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "ssp/clickConnect/test_query.h"
#include "ssp/logger/logger.h"
#include "ssp/tracking/tracking.h"
#include "tests/support/clickhouse_control.h"

namespace tracking {
namespace {

using namespace std::chrono_literals;
using clickConnect::testing::QueryTsv;

// One row is one value in every column, since a block's columns must have equal length. The time
// is the current second; bidder and event are what the tests tell rows apart by.
VastCount VastRow(std::uint16_t bidder, std::string event) {
    VastCount r;
    r.Bidderid.push_back(bidder);
    r.Zoneid.push_back(42);
    r.Event.push_back(std::move(event));
    r.Count.push_back(1);
    r.Date_time.push_back({static_cast<std::uint32_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count())});
    return r;
}

// Ids differ only in their last byte, so sorting by request_id follows `last_byte`: row 0 has the
// all-zero UUID and comes first. The fixed time lets a test compare the stored timestamp exactly.
Track_Response ResponseRow(std::uint8_t last_byte) {
    Track_Response r;
    clickConnect::Uuid id;
    id.bytes[15] = last_byte;
    r.Request_id.push_back(id);
    r.Bidderid.push_back(3);
    r.Zoneid.push_back(9);
    r.Banner_type.push_back("video");
    r.Res_count.push_back(1);
    r.Date_time.push_back({1700000000});
    return r;
}

// Each test writes into a database of its own, with the deployed tables copied.
class TrackingTest : public ::testing::Test {
  protected:
    // A skip or a failed assertion here keeps the test body from running, so the bodies can rely
    // on the tables and options being in place.
    void SetUp() override {
        auto addr = clickConnect::testing::TestAddress();
        if (!addr) {
            GTEST_SKIP() << "ORVANE_CLICKHOUSE_ADDR is not set";
        }
        // The name is the same on every run, so a database left by the previous run is dropped
        // first; TearDown leaves the tables where they are.
        database_ =
            std::string("tracking_itest_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_EQ(QueryTsv("DROP DATABASE IF EXISTS " + database_), "");
        ASSERT_EQ(QueryTsv("CREATE DATABASE " + database_), "");
        for (const char* table :
             {"ssp_vx_request_stats", "ssp_vx_response_stats", "ssp_vx_win_stats", "ssp_vx_vast_stats"}) {
            ASSERT_EQ(QueryTsv("CREATE TABLE " + database_ + "." + table + " AS Orvane." + table), "");
        }
        options_.connect.address = *addr;
        options_.connect.hello.database = database_;
        // Together these keep the tests short: a partial batch waits about 100 ms instead of the
        // default second, and no pause between attempts grows past 500 ms.
        options_.writer.flush_interval = 100ms;
        options_.writer.retry_max = 500ms;
        // The line is a view, so it is copied into the list. The sink captures the fixture, which
        // is why TearDown has to replace it before the fixture is destroyed.
        logger::SetSinkForTesting([this](logger::Output out, std::string_view line) {
            std::lock_guard lock(mutex_);
            if (out == logger::Output::kStdOut) {
                lines_.emplace_back(line);
            }
        });
    }

    void TearDown() override { logger::SetSinkForTesting({}); }

    std::string Count(const std::string& table) {
        return QueryTsv("SELECT count() FROM " + database_ + "." + table);
    }

    // Returns a copy, so a caller can walk the lines without holding the lock while more are being
    // logged.
    std::vector<std::string> Lines() {
        std::lock_guard lock(mutex_);
        return lines_;
    }

    std::string database_;
    Options options_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

TEST_F(TrackingTest, RowsOfEveryTableArriveAndTheRollUpCanWaitForThem) {
    Start(options_);
    const auto before = std::chrono::system_clock::now();
    for (std::uint8_t i = 0; i < 3; ++i) {
        Track_res(ResponseRow(i));
        Track_vast_event(VastRow(i, "start"));
    }
    boost::asio::io_context io;
    // `before` was taken ahead of the recording loop; the extra 10 ms moves the cutoff past the
    // six calls, so their rows are among those waited for. The coroutine only advances inside
    // io.run(), which returns when it has finished, so get() does not block.
    auto waited = boost::asio::co_spawn(
        io, WaitWritten(before + 10ms, std::chrono::steady_clock::now() + 10s), boost::asio::use_future);
    io.run();
    EXPECT_TRUE(waited.get());
    // Counted before Stop, so it is the wait, not the final flush, that is shown to have delivered
    // the rows.
    EXPECT_EQ(Count("ssp_vx_response_stats"), "3\n");
    EXPECT_EQ(Count("ssp_vx_vast_stats"), "3\n");
    EXPECT_TRUE(Stop(std::chrono::steady_clock::now() + 10s));
    EXPECT_EQ(QueryTsv("SELECT request_id, bidderid, zoneid, banner_type, response_count, "
                       "toUnixTimestamp(datatime) FROM " +
                       database_ + ".ssp_vx_response_stats ORDER BY request_id LIMIT 1"),
              "00000000-0000-0000-0000-000000000000\t3\t9\tvideo\t1\t1700000000\n");
    auto lines = Lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0], "clickhouse connected\n");
}

TEST_F(TrackingTest, StopFlushesWhatIsQueued) {
    options_.writer.flush_interval = 60s;  // nothing goes out before Stop
    Start(options_);
    // 2500 rows stay below the default batch of 10,000, so neither a full batch nor the 60 s
    // interval sends them. Stop's 20 s limit is shorter than that interval, so it must wake the
    // flusher itself.
    for (int i = 0; i < 2500; ++i) {
        Track_vast_event(VastRow(static_cast<std::uint16_t>(i), "complete"));
    }
    EXPECT_TRUE(Stop(std::chrono::steady_clock::now() + 20s));
    EXPECT_EQ(Count("ssp_vx_vast_stats"), "2500\n");
}

// Threads recording at once each fill their own part of the queue; every row
// reaches the table once, whether it went out with a full batch or at the stop.
TEST_F(TrackingTest, RowsRecordedFromManyThreadsArriveOnceEach) {
    options_.writer.batch_rows = 1000;
    Start(options_);
    // Read beforehand so that the checks compare increases and hold whatever the writer had
    // counted earlier.
    const WriterStats before = Stats().vast;
    constexpr int kThreads = 4;
    constexpr int kRows = 2500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kRows; ++i) {
                // Each thread has its own range, 0 to 2499, 2500 to 4999 and so on up to 9999,
                // which fits 16 bits. A total of 10000 with 10000 distinct bidders therefore means
                // no row was lost or stored twice.
                Track_vast_event(VastRow(static_cast<std::uint16_t>(t * kRows + i), "complete"));
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_TRUE(Stop(std::chrono::steady_clock::now() + 20s));
    EXPECT_EQ(QueryTsv("SELECT count(), uniqExact(bidderid) FROM " + database_ + ".ssp_vx_vast_stats"),
              "10000\t10000\n");
    const WriterStats after = Stats().vast;
    EXPECT_EQ(after.enqueued - before.enqueued, 10000u);
    EXPECT_EQ(after.written - before.written, 10000u);
    EXPECT_EQ(after.dropped, before.dropped);
    EXPECT_EQ(after.queued, 0u);
}

TEST_F(TrackingTest, WrongTableFailsAloneAndIsPrintedPerAttempt) {
    // Two different failures: the request table exists but lacks most columns, and the win table
    // is missing. The response table stays intact to show that one writer's retries do not hold up
    // another's.
    ASSERT_EQ(QueryTsv("DROP TABLE " + database_ + ".ssp_vx_request_stats"), "");
    ASSERT_EQ(QueryTsv("CREATE TABLE " + database_ +
                       ".ssp_vx_request_stats (request_id UUID, bidderid UInt32) ENGINE = Memory"),
              "");
    ASSERT_EQ(QueryTsv("DROP TABLE " + database_ + ".ssp_vx_win_stats"), "");
    Start(options_);
    Track_request request;
    request.Request_id.emplace_back();
    request.Bidderid.push_back(1);
    request.Zoneid.push_back(1);
    // Every text column still needs its one value, here an empty one, or the columns would differ
    // in length.
    for (auto* column : {&request.Banner_type, &request.Country_code, &request.Country_Name, &request.Domain,
                         &request.Os, &request.Ip, &request.User_agent, &request.Language, &request.Currency,
                         &request.User_age, &request.User_gender, &request.Browser, &request.Device_type,
                         &request.Device_make, &request.Device_model, &request.Page_url, &request.Ref_url}) {
        column->emplace_back();
    }
    request.Req_count.push_back(1);
    request.Date_time.push_back({1700000000});
    Track_req(request);
    Win_notice win;
    win.Request_id.emplace_back();
    win.Bidderid.push_back(1);
    win.Zoneid.push_back(1);
    win.Banner_type.emplace_back("banner");
    win.Win_count.push_back(1);
    win.Impression_count.push_back(1);
    win.Won_price.push_back(0.5);
    win.Date_time.push_back({1700000000});
    Track_win(win);
    Track_res(ResponseRow(1));
    // Even with the longest pause of 500 ms between attempts, this leaves time for a second one,
    // which the error counts below depend on.
    std::this_thread::sleep_for(1500ms);
    // The request and win rows can never be accepted, so Stop must give up at its deadline and
    // report the loss; a longer deadline would only slow the test.
    EXPECT_FALSE(Stop(std::chrono::steady_clock::now() + 200ms));
    EXPECT_EQ(Count("ssp_vx_response_stats"), "1\n");
    EXPECT_EQ(Count("ssp_vx_request_stats"), "0\n");
    int request_errors = 0;
    int win_errors = 0;
    for (const auto& line : Lines()) {
        if (line.starts_with("clickhouse track ad request table error : ")) {
            ++request_errors;
        } else if (line.find("ssp_vx_win_stats") != std::string::npos) {
            ++win_errors;
        }
    }
    EXPECT_GE(request_errors, 2);  // one line per failed attempt
    EXPECT_GE(win_errors, 2);
}

using testsupport::ServerControl;

TEST_F(TrackingTest, NoRowIsLostWhileTheServerIsDownForFiveSeconds) {
    auto server = ServerControl::FromEnvironment();
    if (!server) {
        GTEST_SKIP() << "ORVANE_TEST_CLICKHOUSE_CONFIG / _PIDFILE are not set";
    }
    constexpr int kRows = 50'000;
    constexpr auto kPeriod = 12s;  // a steady rate over the whole outage and beyond
    Start(options_);
    std::atomic<bool> stopped{false};
    std::atomic<bool> restarted{false};
    std::thread outage([&] {
        std::this_thread::sleep_for(2s);
        stopped = server->StopServer();
        std::this_thread::sleep_for(5s);
        restarted = server->StartServer();
    });
    const auto begin = std::chrono::steady_clock::now();
    for (int i = 0; i < kRows; ++i) {
        // The product is in whole seconds and the division drops the remainder: rows 0 to 4166 are
        // due at once, row 4167 after 12 * 4167 / 50000 = 1 s, the last at 11 s. Rows thus come in
        // twelve bursts, several of them during the outage, and the backlog stays far below the
        // default bound of 1,000,000.
        std::this_thread::sleep_until(begin + kPeriod * i / kRows);
        Track_vast_event(VastRow(static_cast<std::uint16_t>(i), "fault"));
    }
    // Joined before the assertions: a failed one returns from the test, and destroying a thread
    // that is still joinable would terminate the process.
    outage.join();
    ASSERT_TRUE(stopped);
    ASSERT_TRUE(restarted);
    EXPECT_TRUE(Stop(std::chrono::steady_clock::now() + 60s));
    EXPECT_EQ(Count("ssp_vx_vast_stats"), std::to_string(kRows) + "\n");
    EXPECT_EQ(Stats().vast.dropped, 0u);
    int errors = 0;
    for (const auto& line : Lines()) {
        errors += line != "clickhouse connected\n";
    }
    EXPECT_GT(errors, 0);  // the outage was noticed and printed
}

// A spool left with a batch written down and never answered: the insert may have
// stored it (here it did: the rows are put in first), so it goes out again
// unchanged, first, and the repeat is counted instead of passing unnoticed.
TEST_F(TrackingTest, BatchWithNoAnswerIsSentAgainFirstAndCounted) {
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char tmpl[] = "/tmp/tracking-itest-spool-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string table_dir = dir + "/ssp_vx_vast_stats";
    {
        // The folder must be the one Start will use, the spool folder plus the table's name. The
        // block scope closes this spool before Start opens the folder again.
        Spool spool(table_dir, 64 << 10, std::make_shared<SpoolBudget>(1 << 20));
        SpoolRecovery found;
        ASSERT_FALSE(spool.Open(found));
        std::thread([&] {
            for (std::uint16_t i = 0; i < 3; ++i) {
                std::string row;
                RowFromRecord(VastRow(i, "7"), 0, row);
                ASSERT_EQ(spool.Append(row), Spool::AppendResult::kOk);
            }
        }).join();
        auto segment = spool.Segments().at(0);
        // Acknowledged up to the header, pending up to the end: SendSpooled sees pending beyond
        // acked, so it rebuilds exactly this run and treats it as possibly stored.
        segment->SetMarks(spool::kHeaderBytes, segment->end());
    }
    ASSERT_EQ(QueryTsv("INSERT INTO " + database_ +
                       ".ssp_vx_vast_stats (bidderid, zoneid, event, count, datatime) "
                       "SELECT toUInt16(number), toUInt64(42), toString(7), toUInt8(1), now() FROM "
                       "system.numbers LIMIT 3"),
              "");
    options_.spool_dir = dir;
    Start(options_);
    Track_vast_event(VastRow(9, "new"));
    boost::asio::io_context io;
    auto waited = boost::asio::co_spawn(
        io, WaitWritten(std::chrono::system_clock::now() + 10ms, std::chrono::steady_clock::now() + 10s),
        boost::asio::use_future);
    io.run();
    EXPECT_TRUE(waited.get());
    EXPECT_TRUE(Stop(std::chrono::steady_clock::now() + 10s));
    // Event 7 has three rows inserted by hand plus the same three from the spool. The new row lies
    // outside the marked run and goes in a block of its own, so `resent` is 3, not 4.
    EXPECT_EQ(QueryTsv("SELECT event, count() FROM " + database_ +
                       ".ssp_vx_vast_stats GROUP BY event ORDER BY event"),
              "7\t6\nnew\t1\n");
    EXPECT_EQ(Stats().vast.resent, 3u);
    // Everything acknowledged and sealed: the files are gone.
    std::size_t left = 0;
    // SendSpooled removes a segment only once it is sealed and fully acknowledged, so the one
    // holding the new row may still be there.
    for (const auto& e : std::filesystem::directory_iterator(table_dir)) {
        left += e.path().extension() == ".seg";
    }
    EXPECT_LE(left, 1u);  // at most this thread's open segment
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tracking
