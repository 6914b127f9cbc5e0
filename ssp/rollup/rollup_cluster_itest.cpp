// The hourly roll-up on a two-shard ClickHouse cluster (deploy/clickhouse/cluster/),
// each test in a database of its own on both servers, on rows stamped in past hours.

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <fstream>
#include <future>
#include <mutex>
#include <sstream>
#include <thread>

#include "ssp/clickConnect/test_query.h"
#include "ssp/logger/logger.h"
#include "ssp/redisClient/pool.h"
#include "ssp/rollup/rollup.h"
#include "ssp/rollup/rollup_itest_support.h"
#include "ssp/rollup/rollup_statements.h"
#include "ssp/tracking/records.h"
#include "tests/support/service_process.h"
#include "tests/support/test_database.h"

namespace {

namespace asio = boost::asio;
using clickConnect::testing::QueryTsvAt;
using namespace std::chrono_literals;
using rollup::CivilHour;

// The cluster's name in the schema and in the servers' remote_servers.
constexpr const char* kCluster = "orvane";

using rollup::testing::Local;
using rollup::testing::RunTask;

clickConnect::Uuid Id(int n) {
    clickConnect::Uuid u;
    u.bytes[0] = 0x5a;
    u.bytes[14] = static_cast<std::uint8_t>(n >> 8);
    u.bytes[15] = static_cast<std::uint8_t>(n);
    return u;
}

using testsupport::SplitText;

class ClusterRollup : public ::testing::Test {
  protected:
    void SetUp() override {
        nodes_ = SplitText(testsupport::Env("ORVANE_TEST_CLICKHOUSE_CLUSTER"), ',');
        if (nodes_.size() != 2 || testsupport::Env("ORVANE_REDIS_ADDR").empty()) {
            GTEST_SKIP() << "ORVANE_TEST_CLICKHOUSE_CLUSTER (two servers) and ORVANE_REDIS_ADDR not set "
                            "(run through scripts/test)";
        }
        db_ = "rollup_cluster_itest_" + std::to_string(::getpid()) + "_" + std::to_string(++count_);
        for (const auto& node : nodes_) {
            ASSERT_EQ(CreateDatabase(node), "") << node;
        }
        logger::SetSinkForTesting([this](logger::Output o, std::string_view line) {
            if (o == logger::Output::kStdOut) {
                std::lock_guard lock(mutex_);
                out_ += line;
            }
        });
    }
    void TearDown() override {
        logger::SetSinkForTesting({});
        if (!db_.empty()) {
            for (const auto& node : nodes_) {
                QueryTsvAt(node, "DROP DATABASE IF EXISTS " + db_);
            }
        }
    }

    // The cluster schema under the test's database name, applied on one server.
    std::string CreateDatabase(const std::string& node) {
        const std::string tmp = testsupport::Env("ORVANE_TEST_TMP");
        return testsupport::CreateClusterTestDatabase(db_, ORVANE_CLUSTER_SCHEMA_SQL, node,
                                                      tmp.empty() ? std::string("/tmp") : tmp);
    }

    clickConnect::ConnectOptions Options(std::size_t node) const {
        clickConnect::ConnectOptions options;
        options.address = nodes_[node];
        options.hello.database = db_;
        return options;
    }

    std::string TakeOut() {
        std::lock_guard lock(mutex_);
        return std::exchange(out_, {});
    }

    // Writes through the Distributed table of server `node`, as an instance does.
    template <class R>
    void Insert(std::size_t node, R record) {
        const std::string table(tracking::Schema<R>::kTable);
        auto status = RunTask([&]() -> asio::awaitable<clickConnect::Status> {
            auto [c, st] = co_await clickConnect::Connection::Open(Options(node));
            if (!c) {
                co_return st;
            }
            co_return co_await c->Insert(table, tracking::ToBlock(std::move(record)));
        }());
        ASSERT_TRUE(status.ok()) << status.error;
    }

    // One hour's traffic sent to server `node`: `n` requests, every second one
    // answered, every third one won and shown, all with VAST events; every fifth
    // also sent to DSPs 4 and 5, of which 4 answers (each DSP counts its own).
    void Traffic(std::size_t node, int first_id, int n, clickConnect::DateTime at) {
        tracking::Track_request req;
        tracking::Track_Response res;
        tracking::Win_notice win;
        tracking::VastCount vast;
        const auto request = [&](clickConnect::Uuid id, std::uint16_t bidder) {
            req.Request_id.push_back(id);
            req.Bidderid.push_back(bidder);
            req.Zoneid.push_back(12);
            req.Banner_type.push_back("video");
            for (auto* col :
                 {&req.Country_code, &req.Country_Name, &req.Domain, &req.Os, &req.Ip, &req.User_agent,
                  &req.Language, &req.Currency, &req.User_age, &req.User_gender, &req.Browser,
                  &req.Device_type, &req.Device_make, &req.Device_model, &req.Page_url, &req.Ref_url}) {
                col->push_back("x");
            }
            req.Req_count.push_back(1);
            req.Date_time.push_back(at);
        };
        const auto response = [&](clickConnect::Uuid id, std::uint16_t bidder) {
            res.Request_id.push_back(id);
            res.Bidderid.push_back(bidder);
            res.Zoneid.push_back(12);
            res.Banner_type.push_back("video");
            res.Res_count.push_back(1);
            res.Date_time.push_back(at);
        };
        for (int i = 0; i < n; ++i) {
            const auto id = Id(first_id + i);
            const std::uint16_t bidder = static_cast<std::uint16_t>(1 + i % 3);
            request(id, bidder);
            if (i % 2 == 0) {
                response(id, bidder);
            }
            if (i % 5 == 0) {
                request(id, 4);
                request(id, 5);
                response(id, 4);
            }
            if (i % 3 == 0) {
                win.Request_id.push_back(id);
                win.Bidderid.push_back(bidder);
                win.Zoneid.push_back(12);
                win.Banner_type.push_back("video");
                win.Win_count.push_back(1);
                win.Impression_count.push_back(1);
                win.Won_price.push_back(0.25 * (1 + i % 4));
                win.Date_time.push_back(at);
            }
            vast.Bidderid.push_back(bidder);
            vast.Zoneid.push_back(5);
            vast.Event.push_back(i % 2 ? "start" : "complete");
            vast.Count.push_back(1);
            vast.Date_time.push_back(at);
        }
        Insert(node, std::move(req));
        Insert(node, std::move(res));
        Insert(node, std::move(win));
        Insert(node, std::move(vast));
    }

    std::string Query(const std::string& q) { return QueryTsvAt(nodes_[0], q); }

    // The report rows as the raw rows give them, counted table by table: what the
    // report tables must hold once the hours before `current` are rolled up.
    std::string CountedHourly(clickConnect::DateTime current) {
        const std::string past =
            " WHERE datatime < toDateTime(" + std::to_string(current.seconds) + ") GROUP BY h, b";
        return Query(
            "SELECT h, b, sum(req), sum(res), sum(win), sum(imp), sum(price) FROM ("
            "SELECT toString(toStartOfHour(datatime)) AS h, bidderid AS b, count() AS req, toUInt64(0) AS "
            "res, "
            "toUInt64(0) AS win, toUInt64(0) AS imp, toFloat64(0) AS price FROM " +
            db_ + ".ssp_vx_request_stats" + past +
            " UNION ALL SELECT toString(toStartOfHour(datatime)) AS h, bidderid AS b, toUInt64(0), count(), "
            "toUInt64(0), toUInt64(0), toFloat64(0) FROM " +
            db_ + ".ssp_vx_response_stats" + past +
            " UNION ALL SELECT toString(toStartOfHour(datatime)) AS h, bidderid AS b, toUInt64(0), "
            "toUInt64(0), "
            "sum(toUInt64(win_count)), sum(toUInt64(imp_count)), sum(won_price) FROM " +
            db_ + ".ssp_vx_win_stats" + past + ") GROUP BY h, b ORDER BY h, b");
    }
    std::string CountedVast(clickConnect::DateTime current) {
        return Query(
            "SELECT toString(toStartOfHour(datatime)) AS h, bidderid, event, sum(toUInt64(count)) FROM " +
            db_ + ".ssp_vx_vast_stats WHERE datatime < toDateTime(" + std::to_string(current.seconds) +
            ") GROUP BY h, bidderid, event ORDER BY h, bidderid, event");
    }
    std::string Hourly() {
        return Query("SELECT toString(time), bidderid, req_c, res_c, win_c, imp_c, won_p FROM " + db_ +
                     ".ssp_vx_hourly_table ORDER BY time, bidderid");
    }
    std::string VastReport() {
        return Query("SELECT toString(time), bidderid, event, event_count FROM " + db_ +
                     ".ssp_vx_vast_report ORDER BY time, bidderid, event");
    }
    // Raw rows per hour over the four local tables of server `node`: "hour\trows" lines.
    std::string LocalRawHours(std::size_t node) {
        std::string q = "SELECT toString(h), count() FROM (";
        bool first = true;
        for (std::string_view table : rollup::kRawTables) {
            q += std::string(first ? "" : " UNION ALL ") + "SELECT toStartOfHour(datatime) AS h FROM " + db_ +
                 "." + std::string(table) + "_local";
            first = false;
        }
        return QueryTsvAt(nodes_[node], q + ") GROUP BY h ORDER BY h");
    }
    // Deletes are carried out in the background: waits until server `node` holds
    // raw rows of no hour before `current` (an hour literal).
    std::string WaitPastHoursGone(std::size_t node, const std::string& current) {
        const auto only_current = [&](const std::string& raw) {
            for (const auto& line : SplitText(raw, '\n')) {
                if (line.substr(0, line.find('\t')) < current) {
                    return false;
                }
            }
            return true;
        };
        std::string got;
        for (int i = 0; i < 300 && !only_current(got = LocalRawHours(node)); ++i) {
            std::this_thread::sleep_for(100ms);
        }
        return got;
    }

    static int count_;
    std::vector<std::string> nodes_;
    std::string db_;
    std::mutex mutex_;
    std::string out_;
};

int ClusterRollup::count_ = 0;

// Two instances, each talking to its own server of the cluster, roll up the same
// hours at the same moment: every row of both shards is counted once and the raw
// rows of those hours are gone from both shards, the current hour's kept.
TEST_F(ClusterRollup, TwoInstancesAtOnceCountEveryRowOnceOnBothShards) {
    Traffic(0, 0, 30, Local(2020, 4, 1, 9, 10));
    Traffic(1, 100, 45, Local(2020, 4, 1, 9, 40));
    Traffic(1, 200, 21, Local(2020, 4, 1, 10, 5));
    Traffic(0, 300, 12, Local(2020, 4, 1, 11, 15));  // the current hour: left alone
    const std::string current_literal = "2020-04-01 11:00:00";
    const auto current = *CivilHour::Parse(current_literal);

    // Requests, responses and wins reached both shards.
    for (std::size_t node = 0; node < 2; ++node) {
        const std::string raw = LocalRawHours(node);
        for (const char* hour : {"2020-04-01 09:00:00\t", "2020-04-01 10:00:00\t", "2020-04-01 11:00:00\t"}) {
            EXPECT_NE(raw.find(hour), std::string::npos) << "node " << node << ": " << raw;
        }
    }
    const std::string hourly = CountedHourly(Local(2020, 4, 1, 11, 0));
    const std::string vast = CountedVast(Local(2020, 4, 1, 11, 0));
    // 75 requests in hour 9, 21 in hour 10, spread over three bidders; 15 and 5 of
    // them also sent to bidders 4 and 5.
    EXPECT_EQ(hourly.substr(0, hourly.find('\n')), "2020-04-01 09:00:00\t1\t25\t13\t25\t25\t15.75");
    EXPECT_NE(hourly.find("2020-04-01 09:00:00\t4\t15\t15\t0\t0\t0\n"), std::string::npos) << hourly;
    ASSERT_EQ(SplitText(hourly, '\n').size(), 10u) << hourly;

    auto store = [] {
        redisClient::Settings settings;
        settings.address = testsupport::Env("ORVANE_REDIS_ADDR");
        return std::make_shared<redisClient::Pool>(settings);
    }();
    for (int round = 0; round < 2; ++round) {
        asio::io_context io;
        std::vector<std::unique_ptr<rollup::RollupLease>> leases;
        std::vector<std::future<bool>> runs;
        for (std::size_t i = 0; i < 2; ++i) {
            leases.push_back(std::make_unique<rollup::RollupLease>(store, 60s, "rollup-itest:" + db_));
            runs.push_back(
                asio::co_spawn(io, rollup::Clickhouse_Cron(Options(i), current, *leases.back(), std::string(kCluster)),
                               asio::use_future));
        }
        io.run();
        int held = 0;
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_TRUE(runs[i].get());
            held += leases[i]->last_take() == rollup::RollupLease::Take::kHeld;
        }
        EXPECT_GE(held, 1);
        const std::string out = TakeOut();
        if (round == 0) {
            EXPECT_EQ(held, 1) << out;
            EXPECT_NE(out.find("cron skipped: another instance is rolling up\n"), std::string::npos) << out;
            EXPECT_NE(out.find("ALTER TABLE `" + db_ +
                               "`.`ssp_vx_vast_stats_local` ON CLUSTER `orvane` DELETE "
                               "WHERE toStartOfHour(datatime)='2020-04-01 10:00:00'\n"),
                      std::string::npos)
                << out;
        }
        // Each round (the second while the deletes may still be under way) leaves
        // the reports as counted.
        EXPECT_EQ(Hourly(), hourly);
        EXPECT_EQ(VastReport(), vast);
    }

    for (std::size_t node = 0; node < 2; ++node) {
        const std::string raw = WaitPastHoursGone(node, current_literal);
        // Only the current hour's rows stay, on whichever shards they went to.
        EXPECT_TRUE(raw.empty() || raw.rfind("2020-04-01 11:00:00\t", 0) == 0)
            << "node " << node << ": " << raw;
        EXPECT_EQ(raw.find("2020-04-01 09:00:00"), std::string::npos) << raw;
        EXPECT_EQ(raw.find("2020-04-01 10:00:00"), std::string::npos) << raw;
    }
    EXPECT_EQ(Hourly(), hourly);
    EXPECT_EQ(VastReport(), vast);
}

}  // namespace
