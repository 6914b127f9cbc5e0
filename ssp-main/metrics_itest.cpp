// The admin listener of the real binary: exact counts after a known sequence of
// ad requests, notices, beacons and player events; the exposition checked by
// promtool and scraped by a real Prometheus; readiness following ClickHouse.

#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "ssp/ad/link_text.h"
#include "ssp/ad/links.h"
#include "ssp/ad/run_values.h"
#include "ssp/ad/store_keys.h"
#include "ssp/clickConnect/test_query.h"
#include "ssp/curl/mock_dsp.h"
#include "ssp/metrics/samples.h"
#include "ssp/redisClient/redis_client.h"
#include "ssp/vastxmlstructs/vast_json.h"
#include "tests/support/clickhouse_control.h"
#include "tests/support/http_client.h"
#include "tests/support/service_process.h"
#include "tests/support/signed_links.h"
#include "tests/support/test_database.h"

namespace {

namespace asio = boost::asio;
using curl::testing::Received;
using curl::testing::Reply;
using testsupport::Exchange;
using testsupport::Request;
using namespace std::chrono_literals;

constexpr const char* kLinkKey = "metrics-itest-link-key";
// The admin listener wants its token, as an operator's scrapes send it.
constexpr const char* kAdminToken = "metrics-itest-admin-token";
constexpr const char* kAuthorization = "Authorization: Bearer metrics-itest-admin-token\r\n";
const ad::LinkSettings kLinks{"127.0.0.1", 8979, kLinkKey};

template <class F>
bool WaitFor(F done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(100ms);
    }
    return true;
}

// Bidders by path: /bid (one bid at 2.5 for impression "1"), /slow (past the
// request's tmax), /error (500 with a page), /empty (204), /ok (notices).
Reply Route(const Received& r) {
    if (r.target == "/bid") {
        return {.status = 200,
                .body = R"({"id":"resp-1","seatbid":[{"seat":"s","bid":[{"impid":"1","price":2.5,"adid":"a",)"
                        R"("cid":"c","adm":"<div>ad</div>"}]}]})"};
    }
    if (r.target == "/slow") {
        return {.status = 200, .body = "{}", .delay = 1500ms};
    }
    if (r.target == "/error") {
        return {.status = 500, .body = "<html><body>500</body></html>"};
    }
    if (r.target == "/empty") {
        return {.status = 204};
    }
    return {.status = 200, .body = "ok"};
}

// Stand-in bidders on a thread of their own.
using Bidders = curl::testing::MockDspThread;

std::string Dsp(int id, const std::string& url) {
    return R"({"id":)" + std::to_string(id) + R"(,"ver":"2.5","ping_url":")" + url +
           R"(","at":1,"cur":["USD"]})";
}

std::string AdRequest(const std::vector<std::string>& dsps) {
    std::string list;
    for (const auto& d : dsps) {
        list += (list.empty() ? "" : ",") + d;
    }
    return R"({"id":"ad-req","tmax":300,"imp":[{"id":"1","banner":{"w":300,"h":250}}],"site":{"id":"101"},"dsp":[)" +
           list + "]}";
}

std::string PathAndQuery(const std::string& link) { return link.substr(link.find('/', 8)); }

customapi::CustomResponse Winner() {
    customapi::CustomResponse w;
    w.ID = "resp-1";
    w.Bidderid = 10;
    return w;
}

// Runs `command` and returns its exit status; its output goes to `output`.
int RunCommand(const std::string& command, std::string& output) {
    output.clear();
    FILE* p = ::popen((command + " 2>&1").c_str(), "r");
    if (p == nullptr) {
        return -1;
    }
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) {
        output.append(buf, n);
    }
    const int status = ::pclose(p);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string UrlEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out += {'%', kHex[c >> 4], kHex[c & 15]};
        }
    }
    return out;
}

// The "expr" of every target of every panel of the shipped Grafana dashboard.
std::vector<std::string> DashboardQueries() {
    std::ifstream in(ORVANE_DASHBOARD_JSON);
    std::stringstream text;
    text << in.rdbuf();
    std::vector<std::string> out;
    const auto dashboard = boost::json::parse(text.str());
    for (const auto& panel : dashboard.at("panels").as_array()) {
        for (const auto& target : panel.at("targets").as_array()) {
            out.emplace_back(target.at("expr").as_string());
        }
    }
    return out;
}

bool OnPath(const std::string& program) {
    std::string ignored;
    return RunCommand("command -v " + program, ignored) == 0;
}

class AdminListener : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (testsupport::Env("ORVANE_TEST_TLS_DIR").empty() ||
            testsupport::Env("ORVANE_REDIS_ADDR").empty() || !clickConnect::testing::TestAddress()) {
            return;
        }
        db_ = "metrics_itest_" + std::to_string(::getpid());
        if (auto failed = testsupport::CreateTestDatabase(db_, ORVANE_SCHEMA_SQL); !failed.empty()) {
            setup_error_ = "cannot create the test database: " + failed;
            return;
        }
        bidders_ = new Bidders(Route);
        service_ = new testsupport::ServiceProcess;
        admin_port_ = service_->admin_port;
        service_->env["ORVANE_CLICKHOUSE_DATABASE"] = db_;
        service_->env["ORVANE_LINK_KEY"] = kLinkKey;
        service_->env["ORVANE_ADMIN_TOKEN"] = kAdminToken;
        service_->Start(ORVANE_SSP_BINARY);
        ready_ = service_->WaitReady() && WaitFor([] { return testsupport::PortOpen(admin_port_); }, 10s);
    }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
        delete bidders_;
        bidders_ = nullptr;
        if (!db_.empty()) {
            clickConnect::testing::QueryTsv("DROP DATABASE IF EXISTS " + db_);
        }
    }
    void SetUp() override {
        ASSERT_EQ(setup_error_, "");
        if (service_ == nullptr) {
            GTEST_SKIP() << "Redis, ClickHouse or TLS test settings not set (run through scripts/test)";
        }
        ASSERT_TRUE(ready_) << service_->Stderr();
    }

    static testsupport::RawResponse Public(const std::string& method, const std::string& target,
                                           const std::string& body = {}) {
        auto r = Exchange(service_->http_port, Request(method, target, body));
        EXPECT_TRUE(r) << target;
        return r.value_or(testsupport::RawResponse{});
    }
    static testsupport::RawResponse Admin(const std::string& target) {
        auto r = Exchange(admin_port_, Request("GET", target, {}, "HTTP/1.1", kAuthorization));
        EXPECT_TRUE(r) << target;
        return r.value_or(testsupport::RawResponse{});
    }
    static std::map<std::string, double, std::less<>> Scrape() {
        const auto r = Admin("/metrics");
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.Header("content-type"), "text/plain; version=0.0.4; charset=utf-8");
        return metrics::ParseSamples(r.body);
    }

    // Stores a VAST document in the service's Redis database under `key`.
    static void StoreDocument(const std::string& key) {
        redisClient::Settings settings;
        settings.address = testsupport::Env("ORVANE_REDIS_ADDR");
        redisClient::RedisClient client(settings);
        vastxmlstructs::VastTypes doc;
        doc.VAST41.emplace();
        asio::io_context ctx;
        auto f = asio::co_spawn(
            ctx,
            [&]() -> asio::awaitable<boost::system::error_code> {
                co_return co_await client.SetKey(key, doc, 60s);
            },
            asio::use_future);
        ctx.run();
        ASSERT_FALSE(f.get());
    }

    static testsupport::ServiceProcess* service_;
    static Bidders* bidders_;
    static unsigned short admin_port_;
    static bool ready_;
    static std::string db_;
    static std::string setup_error_;
};
testsupport::ServiceProcess* AdminListener::service_ = nullptr;
Bidders* AdminListener::bidders_ = nullptr;
unsigned short AdminListener::admin_port_ = 0;
bool AdminListener::ready_ = false;
std::string AdminListener::db_;
std::string AdminListener::setup_error_;

// Runs first: the counters hold only what this sequence did.
TEST_F(AdminListener, EveryCounterHoldsExactlyWhatTheSequenceDid) {
    // A port nothing listens on: the call fails to connect.
    const std::string refused = "http://127.0.0.1:" + std::to_string(testsupport::FreePort()) + "/bid";
    auto r = Public(
        "POST", "/ssp_request",
        AdRequest({Dsp(10, bidders_->Url("/bid")), Dsp(11, bidders_->Url("/slow")),
                   Dsp(12, bidders_->Url("/error")), Dsp(13, bidders_->Url("/empty")), Dsp(14, refused)}));
    ASSERT_EQ(r.status, 200);
    ASSERT_NE(r.body.find("\"resp-1\""), std::string::npos) << r.body;
    EXPECT_EQ(Public("POST", "/ssp_request", AdRequest({Dsp(13, bidders_->Url("/empty"))})).body,
              "{\"ads\":{}}\n");
    EXPECT_EQ(Public("POST", "/ssp_request", "").status, 400);
    EXPECT_EQ(Public("POST", "/ssp_request", R"({"id":"x"})").status, 400);

    // Notices: one relayed, one with a forged signature, one whose bidder URL is not Base64.
    EXPECT_EQ(Public("GET", PathAndQuery(ad::WinLink(kLinks, Winner(), bidders_->Url("/ok")))).status, 200);
    std::string forged = PathAndQuery(ad::BillingLink(kLinks, Winner(), bidders_->Url("/ok")));
    forged.back() = forged.back() == '0' ? '1' : '0';
    EXPECT_EQ(Public("GET", forged).status, 403);
    const std::string loss = PathAndQuery(ad::LossLink(kLinks, "resp-1", 10, "not base64 at all"));
    EXPECT_EQ(Public("GET", loss).status, 200);

    // The same beacon and one-shot event again: counted as repeats, not recorded.
    const std::string request = testsupport::FreshRequestId();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Public("GET", testsupport::SignedEventTarget(
                                    "/imp_url",
                                    "bannerid=a&zoneid=101&requestid=" + request +
                                        "&bidderid=10&banner_type=banner&won_price=2.5",
                                    testsupport::Now(), kLinkKey))
                      .status,
                  200);
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Public("GET", testsupport::SignedEventTarget("/vast_tracking",
                                                               "zoneid=101&exchangeid=10&ad=" + request + "&event=start",
                                                            testsupport::Now(), kLinkKey))
                      .status,
                  200);
    }
    // A document, a document never stored, and a key no route reads.
    const std::string key = ad::DocumentKey(ad::NewRequestId(), Winner());
    const std::string never_stored = ad::DocumentKey(ad::NewRequestId(), Winner());
    StoreDocument(key);
    EXPECT_EQ(Public("GET", "/vast_wrapper?key=" + ad::PercentEncode(key)).status, 200);
    EXPECT_EQ(Public("GET", "/vast_wrapper?key=" + ad::PercentEncode(never_stored)).status, 404);
    EXPECT_EQ(Public("GET", "/VastWrapper?overlaykey=" + ad::PercentEncode(key)).status, 404);

    // Rows: a request row per DSP entry (6), a response row per non-empty answer
    // (the bid and the error page), a win row per beacon, a VAST row per event.
    const std::vector<std::pair<std::string, double>> tables = {{"ssp_vx_request_stats", 6},
                                                                {"ssp_vx_response_stats", 2},
                                                                {"ssp_vx_win_stats", 1},
                                                                {"ssp_vx_vast_stats", 1}};
    std::map<std::string, double, std::less<>> s;
    ASSERT_TRUE(WaitFor(
        [&] {
            s = Scrape();
            for (const auto& [table, rows] : tables) {
                if (s["orvane_stats_rows_written_total{table=\"" + table + "\"}"] != rows) {
                    return false;
                }
            }
            return true;
        },
        15s))
        << "statistics rows not written";

    const std::vector<std::pair<std::string, double>> want = {
        {"orvane_ad_requests_total{outcome=\"with_ads\"}", 1},
        {"orvane_ad_requests_total{outcome=\"without_ads\"}", 1},
        {"orvane_ad_requests_total{outcome=\"rejected\"}", 2},
        {"orvane_ad_request_duration_seconds_count", 4},
        {"orvane_dsp_calls_total{dsp=\"10\"}", 1},
        {"orvane_dsp_answers_total{dsp=\"10\",kind=\"bid\"}", 1},
        {"orvane_dsp_bids_total{dsp=\"10\"}", 1},
        {"orvane_dsp_wins_total{dsp=\"10\"}", 1},
        {"orvane_dsp_won_price_total{dsp=\"10\"}", 2.5},
        {"orvane_dsp_calls_total{dsp=\"11\"}", 1},
        {"orvane_dsp_answers_total{dsp=\"11\",kind=\"timeout\"}", 1},
        {"orvane_dsp_calls_total{dsp=\"12\"}", 1},
        {"orvane_dsp_answers_total{dsp=\"12\",kind=\"http_error\"}", 1},
        {"orvane_dsp_calls_total{dsp=\"13\"}", 2},
        {"orvane_dsp_answers_total{dsp=\"13\",kind=\"no_bid\"}", 2},
        {"orvane_dsp_calls_total{dsp=\"14\"}", 1},
        {"orvane_dsp_answers_total{dsp=\"14\",kind=\"transport_error\"}", 1},
        {"orvane_dsp_call_duration_seconds_count{dsp=\"13\"}", 2},
        {"orvane_dsp_wins_total{dsp=\"11\"}", 0},
        {"orvane_dsp_bids_total{dsp=\"12\"}", 0},
        {"orvane_notices_relayed_total{kind=\"win\"}", 1},
        {"orvane_notices_relayed_total{kind=\"billing\"}", 0},
        {"orvane_notices_relayed_total{kind=\"loss\"}", 0},
        {"orvane_notices_refused_total{kind=\"win\"}", 0},
        {"orvane_notices_refused_total{kind=\"billing\"}", 1},
        {"orvane_notices_refused_total{kind=\"loss\"}", 1},
        {"orvane_beacons_total", 1},
        {"orvane_beacons_duplicate_total", 1},
        {"orvane_links_refused_total{route=\"/billing_notice\",reason=\"bad_signature\"}", 1},
        {"orvane_links_refused_total{route=\"/imp_url\",reason=\"bad_signature\"}", 0},
        {"orvane_player_events_total", 1},
        {"orvane_player_events_duplicate_total", 2},
        {"orvane_dedupe_unchecked_total{route=\"/imp_url\"}", 0},
        {"orvane_vast_documents_total{result=\"served\"}", 1},
        {"orvane_vast_documents_total{result=\"not_found\"}", 2},
        {"orvane_store_keys_refused_total{route=\"/vast_wrapper\"}", 0},
        {"orvane_store_keys_refused_total{route=\"/VastWrapper\"}", 1},
        {"orvane_stats_rows_queued_total{table=\"ssp_vx_request_stats\"}", 6},
        {"orvane_stats_rows_queued_total{table=\"ssp_vx_response_stats\"}", 2},
        {"orvane_stats_rows_queued_total{table=\"ssp_vx_win_stats\"}", 1},
        {"orvane_stats_rows_queued_total{table=\"ssp_vx_vast_stats\"}", 1},
        {"orvane_stats_rows_dropped_total{table=\"ssp_vx_request_stats\"}", 0},
        {"orvane_stats_queue_rows{table=\"ssp_vx_request_stats\"}", 0},
        {"orvane_dependency_errors_total{dependency=\"redis\"}", 0},
        {"orvane_dependency_errors_total{dependency=\"clickhouse\"}", 0},
        {"orvane_rollup_runs_total", 0},
        {"orvane_rollup_failures_total", 0},
        {"orvane_log_lines_dropped_total{output=\"service_log\",kind=\"queue_full\"}", 0},
        {"orvane_log_lines_dropped_total{output=\"stdout\",kind=\"queue_full\"}", 0},
    };
    for (const auto& [series, value] : want) {
        ASSERT_TRUE(s.count(series)) << series;
        EXPECT_EQ(s.at(series), value) << series;
    }
    // Every kind of every DSP that did not occur is zero.
    double answers = 0;
    for (const auto& [series, value] : s) {
        if (series.starts_with("orvane_dsp_answers_total{")) {
            answers += value;
        }
    }
    EXPECT_EQ(answers, 6);
    for (const auto& [table, rows] : tables) {
        EXPECT_GE(s["orvane_stats_insert_duration_seconds_count{table=\"" + table + "\"}"], 1) << table;
    }
    EXPECT_GE(s["orvane_dependency_rtt_seconds_count{dependency=\"redis\"}"], 1);
    EXPECT_GE(s["orvane_dependency_rtt_seconds_count{dependency=\"clickhouse\"}"], 1);
    EXPECT_GT(s["process_resident_memory_bytes"], 0);
    EXPECT_GT(s["process_open_fds"], 0);
    EXPECT_NEAR(s["process_start_time_seconds"], static_cast<double>(std::time(nullptr)), 300);
    // A thread per core it may run on; this light a load keeps new connections on one.
    cpu_set_t cores;
    ASSERT_EQ(::sched_getaffinity(0, sizeof cores, &cores), 0);
    EXPECT_EQ(s["orvane_io_threads"], CPU_COUNT(&cores));
    EXPECT_EQ(s["orvane_io_threads_taking_connections"], 1);
}

TEST_F(AdminListener, HealthAndReadiness) {
    auto health = Admin("/healthz");
    EXPECT_EQ(health.status, 200);
    EXPECT_EQ(health.body, "ok");
    testsupport::RawResponse ready;
    EXPECT_TRUE(WaitFor([&] { return (ready = Admin("/readyz")).status == 200; }, 10s)) << ready.body;
    EXPECT_EQ(ready.body, "ok");
}

TEST_F(AdminListener, AdminRoutesAreNotOnThePublicPorts) {
    for (const char* path : {"/metrics", "/healthz", "/readyz"}) {
        EXPECT_EQ(Public("GET", path).status, 404) << path;
        auto tls = Exchange(service_->https_port, Request("GET", path), true);
        ASSERT_TRUE(tls) << path;
        EXPECT_EQ(tls->status, 404) << path;
    }
    EXPECT_EQ(Admin("/ssp_request").status, 404);
    EXPECT_EQ(Admin("/").status, 404);
}

TEST_F(AdminListener, ExpositionPassesPromtool) {
    if (!OnPath("promtool")) {
        GTEST_SKIP() << "promtool not installed (Debian package prometheus)";
    }
    const std::string file = service_->workspace + "/metrics.txt";
    std::ofstream(file) << Admin("/metrics").body;
    std::string output;
    EXPECT_EQ(RunCommand("promtool check metrics < " + file, output), 0) << output;
}

TEST_F(AdminListener, PrometheusScrapesTheAdminListenerAndRunsTheDashboardQueries) {
    if (!OnPath("prometheus")) {
        GTEST_SKIP() << "prometheus not installed";
    }
    const double expected = [] {
        const auto s = Scrape();
        double n = 0;
        for (const auto& [series, value] : s) {
            n += series.starts_with("orvane_ad_requests_total{") ? value : 0;
        }
        return n;
    }();
    const std::string dir = testsupport::MakeTempDir("orvane-prometheus");
    const unsigned short port = testsupport::FreePort();
    std::ofstream(dir + "/prometheus.yml") << "global:\n  scrape_interval: 1s\n  evaluation_interval: 1s\n"
                                              "scrape_configs:\n  - job_name: orvane\n"
                                              "    authorization:\n      type: Bearer\n      credentials: "
                                           << kAdminToken << "\n    static_configs:\n      - targets: ['127.0.0.1:"
                                           << admin_port_ << "']\n";
    testsupport::ServiceProcess prometheus;
    prometheus.env.clear();
    prometheus.Start("/usr/bin/prometheus",
                     {"--config.file=" + dir + "/prometheus.yml", "--storage.tsdb.path=" + dir + "/data",
                      "--web.listen-address=127.0.0.1:" + std::to_string(port)});
    std::string body;
    const bool answered = WaitFor(
        [&] {
            auto r = Exchange(port, Request("GET", "/api/v1/query?query=sum(orvane_ad_requests_total)", {},
                                            "HTTP/1.1", "Connection: close\r\n"));
            body = r ? r->body : "";
            return r && r->status == 200 && body.find("\"value\":[") != std::string::npos &&
                   body.find(",\"" + std::to_string(static_cast<long>(expected)) + "\"]") !=
                       std::string::npos;
        },
        30s);
    EXPECT_TRUE(answered) << body << "\n" << prometheus.Stderr();

    // Every query of the shipped dashboard evaluates (Grafana's variables filled in).
    for (std::string expr : DashboardQueries()) {
        for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
                 {"$__rate_interval", "1m"}, {"$instance", ".*"}, {"$dsp", ".*"}}) {
            for (auto at = expr.find(from); at != std::string::npos; at = expr.find(from, at + to.size())) {
                expr.replace(at, from.size(), to);
            }
        }
        auto r = Exchange(port, Request("GET", "/api/v1/query?query=" + UrlEncode(expr), {}, "HTTP/1.1",
                                        "Connection: close\r\n"));
        ASSERT_TRUE(r) << expr;
        EXPECT_EQ(r->status, 200) << expr << "\n" << r->body;
        EXPECT_NE(r->body.find("\"status\":\"success\""), std::string::npos) << expr << "\n" << r->body;
    }
    prometheus.Stop();
    std::string ignored;
    RunCommand("rm -rf " + dir, ignored);
}

// Last: it stops and restarts the shared ClickHouse server.
TEST_F(AdminListener, ReadinessFollowsClickHouse) {
    auto server = testsupport::ServerControl::FromEnvironment();
    if (!server) {
        GTEST_SKIP() << "ORVANE_TEST_CLICKHOUSE_CONFIG / _PIDFILE are not set";
    }
    ASSERT_TRUE(WaitFor([] { return Admin("/readyz").status == 200; }, 10s));
    ASSERT_TRUE(server->StopServer());
    testsupport::RawResponse r;
    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitFor([&] { return (r = Admin("/readyz")).status == 503; }, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 8s);
    EXPECT_EQ(r.body, "not ready: clickhouse not answering");
    EXPECT_GE(Scrape()["orvane_dependency_errors_total{dependency=\"clickhouse\"}"], 1);
    ASSERT_TRUE(server->StartServer());
    EXPECT_TRUE(WaitFor([&] { return (r = Admin("/readyz")).status == 200; }, 15s)) << r.body;
}

}  // namespace
