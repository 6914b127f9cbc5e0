// The statistics spool on the real binary: beacons answered while ClickHouse
// cannot be reached are kept on disk through a stop, a kill and a damaged
// segment, and reach ClickHouse exactly once when the service starts with it
// reachable again. "Unreachable" is a port nothing listens on, so the shared
// test server keeps serving the other tests.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "ssp/clickConnect/test_query.h"
#include "ssp/metrics/samples.h"
#include "ssp/tracking/spool_segment.h"
#include "tests/support/http_client.h"
#include "tests/support/service_process.h"
#include "tests/support/signed_links.h"
#include "tests/support/test_database.h"
#include "tests/support/wait_for.h"

namespace {

namespace fs = std::filesystem;
using clickConnect::testing::QueryTsv;
using testsupport::Exchange;
using testsupport::Request;
using testsupport::ServiceProcess;
using testsupport::WaitFor;
using namespace std::chrono_literals;

constexpr const char* kWinTable = "ssp_vx_win_stats";

// One service run over a workspace that outlives it.
class SpoolTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (testsupport::Env("ORVANE_TEST_TLS_DIR").empty() ||
            testsupport::Env("ORVANE_REDIS_ADDR").empty() || !clickConnect::testing::TestAddress()) {
            GTEST_SKIP() << "Redis, ClickHouse or TLS test settings not set (run through scripts/test)";
        }
        db_ = std::string("spool_itest_") + ::testing::UnitTest::GetInstance()->current_test_info()->name() +
              "_" + std::to_string(::getpid());
        ASSERT_EQ(testsupport::CreateTestDatabase(db_, ORVANE_SCHEMA_SQL), "");
        workspace_ = testsupport::MakeTempDir("spool-itest-");
        fs::create_directories(workspace_ + "/log");
    }
    void TearDown() override {
        service_.reset();
        if (!db_.empty()) {
            QueryTsv("DROP DATABASE IF EXISTS " + db_);
        }
        if (!workspace_.empty() && !HasFailure()) {
            fs::remove_all(workspace_);
        }
    }

    // Starts the service on the shared workspace; `reachable` false points it at
    // a port nothing listens on.
    void StartService(bool reachable, std::map<std::string, std::string> extra = {}) {
        service_ = std::make_unique<ServiceProcess>();
        service_->workspace = workspace_;
        service_->env["ORVANE_WORKSPACE"] = workspace_;
        service_->env["ORVANE_CLICKHOUSE_DATABASE"] = db_;
        service_->env["ORVANE_ROLLUP"] = "off";
        if (!reachable) {
            service_->env["ORVANE_CLICKHOUSE_ADDR"] = "127.0.0.1:" + std::to_string(testsupport::FreePort());
        }
        for (auto& [k, v] : extra) {
            service_->env[k] = v;
        }
        service_->Start(ORVANE_SSP_BINARY);
        ASSERT_TRUE(service_->WaitReady()) << service_->Stderr();
    }

    // Beacons with zone ids [from, to), each answered 200.
    void Beacons(int from, int to) {
        for (int i = from; i < to; ++i) {
            auto r = Exchange(service_->http_port,
                              Request("GET", testsupport::SignedEventTarget(
                                                 "/imp_url", "zoneid=" + std::to_string(i) + "&bidderid=7&requestid=" +
                                                                 request_ + "&banner_type=banner&won_price=0.5")));
            ASSERT_TRUE(r && r->status == 200) << i;
        }
    }

    void Kill() {
        service_->Kill();
        service_.reset();
    }

    std::map<std::string, double, std::less<>> Metrics() {
        auto r = Exchange(service_->admin_port, Request("GET", "/metrics"));
        return r ? metrics::ParseSamples(r->body) : std::map<std::string, double, std::less<>>{};
    }

    std::string WinRows() {
        return QueryTsv("SELECT count(), uniqExact(zoneid) FROM " + db_ + "." + kWinTable);
    }

    // Waits until the win table holds `rows` rows, each zone id once.
    bool WinRowsArrive(int rows) {
        const std::string want = std::to_string(rows) + "\t" + std::to_string(rows) + "\n";
        WaitFor([&] { return WinRows() == want; }, 30s);
        std::this_thread::sleep_for(1500ms);  // and no more come after them
        return WinRows() == want;
    }

    std::vector<fs::path> Segments() {
        std::vector<fs::path> out;
        const fs::path dir = workspace_ + "/spool/" + kWinTable;
        if (fs::exists(dir)) {
            for (const auto& e : fs::directory_iterator(dir)) {
                if (e.path().extension() == ".seg") {
                    out.push_back(e.path());
                }
            }
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    std::string db_;
    std::string workspace_;
    std::unique_ptr<ServiceProcess> service_;
    // Beacons of this test alone: the store keeps every one taken for the link lifetime.
    std::string request_ = testsupport::FreshRequestId();
};

TEST_F(SpoolTest, BeaconsSurviveStopAndKillWhileClickHouseIsAway) {
    StartService(false);
    Beacons(0, 200);
    service_->Stop();  // SIGTERM: the flush gives up at its deadline, the rows stay
    service_.reset();
    EXPECT_FALSE(Segments().empty());

    StartService(false);
    Beacons(200, 400);
    Kill();

    StartService(true);
    EXPECT_TRUE(WinRowsArrive(400)) << WinRows();
    const auto m = Metrics();
    EXPECT_EQ(m.at("orvane_stats_rows_written_total{table=\"ssp_vx_win_stats\"}"), 400);
    EXPECT_EQ(m.at("orvane_stats_rows_dropped_total{table=\"ssp_vx_win_stats\"}"), 0);
    EXPECT_NE(service_->ServiceLog().find("row(s) left by the last run, sent first"), std::string::npos);
    // Every row acknowledged: the spool gives its files up as they are sealed.
    service_->Stop();
    service_.reset();
    StartService(true);
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(WinRowsArrive(400)) << WinRows();
}

TEST_F(SpoolTest, TornLastRecordIsRecoveredAndTheRestMovedAside) {
    StartService(false);
    Beacons(0, 50);
    Kill();
    auto segments = Segments();
    ASSERT_FALSE(segments.empty());
    // The segment holding the last beacon: cut its last record short.
    fs::path torn;
    for (const auto& path : segments) {
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        auto scan = tracking::spool::ScanSegment(bytes);
        ASSERT_FALSE(scan.damaged) << path;
        if (scan.records > 0) {
            torn = path;
            fs::resize_file(path, scan.end - 3);
        }
        if (torn == path) {
            break;
        }
    }
    ASSERT_FALSE(torn.empty());

    StartService(true);
    const int expected = static_cast<int>(50 - 1);
    const std::string want = std::to_string(expected) + "\t" + std::to_string(expected) + "\n";
    EXPECT_TRUE(WaitFor([&] { return WinRows() == want; }, 30s)) << WinRows();
    EXPECT_TRUE(fs::exists(torn.parent_path() / "damaged" / torn.filename()));
    const auto log = service_->ServiceLog();
    auto at = log.find("damaged segment(s) read up to their last whole record");
    EXPECT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find("damaged segment(s)", at + 1), std::string::npos);  // one line
}

TEST_F(SpoolTest, LimitDropsAndCountsWithOneLogLine) {
    // 256 KiB of spool: four segments of 64 KiB, about a thousand beacons each.
    StartService(false, {{"ORVANE_SPOOL_LIMIT", "256K"}});
    Beacons(0, 6000);
    auto m = Metrics();
    const double dropped = m["orvane_stats_rows_dropped_total{table=\"ssp_vx_win_stats\"}"];
    const double queued = m["orvane_stats_rows_queued_total{table=\"ssp_vx_win_stats\"}"];
    EXPECT_GT(dropped, 0);
    EXPECT_GT(queued, 1000);
    EXPECT_EQ(dropped + queued, 6000);
    std::uint64_t bytes = 0;
    for (const auto& path : Segments()) {
        bytes += fs::file_size(path);
    }
    EXPECT_LE(bytes, 256u << 10);
    EXPECT_TRUE(
        WaitFor([&] { return service_->ServiceLog().find("the spool is full") != std::string::npos; }, 5s));
    Beacons(6000, 6100);
    std::this_thread::sleep_for(2s);
    const auto log = service_->ServiceLog();
    EXPECT_EQ(log.find("the spool is full", log.find("the spool is full") + 1), std::string::npos)
        << "one line a minute";
    Kill();

    StartService(true);
    const int accepted = static_cast<int>(queued);
    const std::string want = std::to_string(accepted) + "\t" + std::to_string(accepted) + "\n";
    EXPECT_TRUE(WaitFor([&] { return WinRows() == want; }, 30s)) << WinRows() << " want " << want;
}

}  // namespace
