// Two instances of the real binary as a fleet: behind haproxy (round robin, on
// 127.0.0.1), sharing one Redis and the two-server ClickHouse cluster, each
// instance writing through its own server of the cluster, in a database of the
// test's own.
//
// The traffic is stamped in two past clock hours: its instances run under
// libfaketime, whose clock starts at hh:30 of an hour three and then two hours
// back (monotonic clocks left alone, so the timers run as usual). The roll-up
// instances then run on the real clock and roll those hours up at the same
// moment, through the admin listener's POST /rollup, several times; the first
// time, the instance that holds the lease is killed half-way through.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <latch>
#include <regex>
#include <set>
#include <thread>

#include "ssp/clickConnect/test_query.h"
#include "ssp/curl/mock_dsp.h"
#include "ssp/metrics/samples.h"
#include "ssp/redisClient/pool.h"
#include "tests/support/ad_answer.h"
#include "tests/support/http_client.h"
#include "tests/support/service_process.h"
#include "tests/support/test_database.h"
#include "tests/support/wait_for.h"

namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using clickConnect::testing::QueryTsvAt;
using curl::testing::Received;
using curl::testing::Reply;
using testsupport::RawResponse;
using testsupport::ServiceProcess;
using testsupport::WaitFor;
using namespace std::chrono_literals;

constexpr const char* kLibFaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
constexpr const char* kCluster = "orvane";
// A store database of the test's own, so the lease key meets no other test's.
constexpr int kRedisDb = 11;
// The lease key operators are told to look at (docs/operations.md).
constexpr const char* kLeaseKey = "orvane:rollup:lease";

const std::string kLinear =
    "<VAST version=\"4.1\"><Ad id=\"v1\"><InLine><AdSystem>d</AdSystem><Impression>https://dsp/i</Impression>"
    "<Creatives><Creative><Linear><Duration>00:00:10</Duration><MediaFiles><MediaFile type=\"video/mp4\">"
    "https://dsp/v.mp4</MediaFile></MediaFiles></Linear></Creative></Creatives></InLine></Ad></VAST>";

std::string HaproxyBinary() {
    for (const char* path : {"/usr/sbin/haproxy", "/usr/bin/haproxy"}) {
        if (::access(path, X_OK) == 0) {
            return path;
        }
    }
    return {};
}

// Local wall-clock text of the clock hour `hours_back` before the current one,
// plus `minutes`: "YYYY-MM-DD HH:MM:00".
std::string LocalHourText(int hours_back, int minutes) {
    const time_t now = ::time(nullptr) - hours_back * 3600;
    struct tm t {};
    ::localtime_r(&now, &t);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:00", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                  t.tm_hour, minutes);
    return text;
}

// Where the stand-in bidder's billing links point (set before the first bid).
std::string& BillingUrl() {
    static std::string url;
    return url;
}

// A stand-in bidder answering every bid request with a linear VAST creative;
// the answer's id is made from the bid request's, so every ad has its own
// store key. Path "/bid/<price>".
Reply Bid(const Received& r) {
    static const std::regex bid("/bid/([0-9.]+)");
    std::smatch m;
    boost::system::error_code ec;
    auto request = json::parse(r.body, ec);
    if (!std::regex_match(r.target, m, bid) || ec || !request.is_object()) {
        return {.status = r.target.rfind("/bill", 0) == 0 ? 200u : 404u};
    }
    const std::string id(request.at("id").as_string());
    return {.status = 200,
            .body = R"({"id":"r-)" + id + R"(","seatbid":[{"seat":"s1","bid":[{"impid":"1","price":)" +
                    m[1].str() + R"(,"adid":"ad)" + id.substr(0, 8) + R"(","cid":"c1","adm":)" +
                    json::serialize(json::value(kLinear)) + R"(,"burl":")" + BillingUrl() + R"("}]}]})"};
}

// haproxy in the foreground, with its configuration in `dir`.
class Haproxy {
  public:
    Haproxy(const std::string& binary, const std::string& dir, unsigned short port,
            const std::vector<unsigned short>& servers)
        : port_(port) {
        const std::string config = dir + "/haproxy.cfg";
        std::ofstream out(config);
        out << "global\n    nbthread 1\n    maxconn 256\n"
               "defaults\n    mode http\n    option httpclose\n    timeout connect 5s\n"
               // As docs/operations.md has it: a connection a stopping instance
               // refuses is tried again on the other one.
               "    retries 3\n    option redispatch 1\n"
               "    timeout client 30s\n    timeout server 30s\n"
               "frontend ads\n    bind 127.0.0.1:"
            << port
            << "\n    default_backend ssp\n"
               "backend ssp\n    balance roundrobin\n"
               "    http-response set-header X-Served-By %[srv_name]\n";
        for (std::size_t i = 0; i < servers.size(); ++i) {
            out << "    server " << static_cast<char>('a' + i) << " 127.0.0.1:" << servers[i] << "\n";
        }
        out.close();
        const std::string log = dir + "/haproxy.log";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::freopen(log.c_str(), "w", stdout);
            ::freopen(log.c_str(), "a", stderr);
            ::execl(binary.c_str(), binary.c_str(), "-db", "-f", config.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~Haproxy() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool Ready() const {
        return WaitFor([&] { return testsupport::PortOpen(port_); }, 10s);
    }

    // One request through the balancer; the answer names the instance in X-Served-By.
    RawResponse Send(const std::string& method, const std::string& target,
                     const std::string& body = {}) const {
        auto r = testsupport::Exchange(
            port_, testsupport::Request(method, target, body, "HTTP/1.1", "Connection: close\r\n"));
        EXPECT_TRUE(r) << target;
        return r.value_or(RawResponse{});
    }

  private:
    unsigned short port_;
    pid_t pid_ = -1;
};

// An answer as "<status> <body>".
std::string Text(const std::optional<RawResponse>& r) {
    return r ? std::to_string(r->status) + " " + r->body : "no answer";
}

class Fleet : public ::testing::Test {
  protected:
    void SetUp() override {
        nodes_ = testsupport::SplitText(testsupport::Env("ORVANE_TEST_CLICKHOUSE_CLUSTER"), ',');
        haproxy_ = HaproxyBinary();
        if (nodes_.size() != 2 || testsupport::Env("ORVANE_REDIS_ADDR").empty() ||
            testsupport::Env("ORVANE_TEST_TLS_DIR").empty()) {
            GTEST_SKIP() << "ORVANE_TEST_CLICKHOUSE_CLUSTER (two servers), ORVANE_REDIS_ADDR and "
                            "ORVANE_TEST_TLS_DIR not set (run through scripts/test)";
        }
        if (haproxy_.empty() || ::access(kLibFaketime, R_OK) != 0) {
            GTEST_SKIP() << "haproxy or libfaketime not installed (scripts/test installs them)";
        }
        scratch_ = testsupport::MakeTempDir("fleet-");
        db_ = "fleet_itest_" + std::to_string(::getpid());
        for (const auto& node : nodes_) {
            ASSERT_EQ(testsupport::CreateClusterTestDatabase(db_, ORVANE_CLUSTER_SCHEMA_SQL, node, scratch_),
                      "");
        }
        redisClient::Settings settings;
        settings.address = testsupport::Env("ORVANE_REDIS_ADDR");
        settings.database = kRedisDb;
        store_ = std::make_shared<redisClient::Pool>(settings);
        Store({"DEL", kLeaseKey});
        for (std::size_t i = 0; i < 2; ++i) {
            auto& s = instances_[i];
            s.env["ORVANE_PUBLIC_HOST"] = "ads.test";
            s.env["ORVANE_CLICKHOUSE_ADDR"] = nodes_[i];
            s.env["ORVANE_CLICKHOUSE_DATABASE"] = db_;
            s.env["ORVANE_CLICKHOUSE_CLUSTER"] = kCluster;
            s.env["ORVANE_REDIS_DB"] = std::to_string(kRedisDb);
            s.env["ORVANE_TRAFFIC_LINES"] = "off";
        }
    }
    void TearDown() override {
        for (auto& s : instances_) {
            s.Stop();
        }
        if (store_) {
            Store({"DEL", kLeaseKey});
        }
        if (!db_.empty()) {
            for (const auto& node : nodes_) {
                QueryTsvAt(node, "DROP DATABASE IF EXISTS " + db_ + " SYNC");
            }
        }
    }

    redisClient::Reply Store(std::vector<std::string> command) {
        asio::io_context io;
        auto f = asio::co_spawn(io, store_->Run(std::move(command)), asio::use_future);
        io.run();
        auto reply = f.get();
        EXPECT_TRUE(reply) << reply.error().message();
        return reply ? *reply : redisClient::Reply{};
    }

    // Starts both instances: on a clock that starts at `fake_start` (local time),
    // without the roll-up; or, with no fake start, on the real clock with it.
    void StartBoth(const std::string& fake_start) {
        for (std::size_t i = 0; i < 2; ++i) {
            Start(i, fake_start);
        }
    }
    void Start(std::size_t i, const std::string& fake_start) {
        auto& s = instances_[i];
        if (fake_start.empty()) {
            for (const char* name : {"LD_PRELOAD", "FAKETIME", "FAKETIME_DONT_FAKE_MONOTONIC"}) {
                s.env.erase(name);
            }
            s.env["ORVANE_ROLLUP"] = "on";
        } else {
            s.env["LD_PRELOAD"] = kLibFaketime;
            s.env["FAKETIME"] = "@" + fake_start;
            s.env["FAKETIME_DONT_FAKE_MONOTONIC"] = "1";
            s.env["ORVANE_ROLLUP"] = "off";
        }
        s.Start(ORVANE_SSP_BINARY);
        ASSERT_TRUE(s.WaitReady()) << s.Stderr();
    }

    std::map<std::string, double, std::less<>> Metrics(std::size_t i) {
        auto r = testsupport::Exchange(instances_[i].admin_port, testsupport::Request("GET", "/metrics"));
        EXPECT_TRUE(r && r->status == 200);
        return metrics::ParseSamples(r ? r->body : "");
    }

    std::size_t InstanceNamed(const std::string& name) const { return name == "a" ? 0 : name == "b" ? 1 : 2; }

    struct Spread {
        std::set<std::pair<std::size_t, std::size_t>> stored_served;  // (stored by, served by)
        std::set<std::size_t> ads, fetches, beacons, notices, events;
    };

    // `ads` ad requests through the balancer, each followed by what its answer
    // causes: two fetches of its VAST document, its impression beacon, its
    // billing notice and two player events.
    void Traffic(const Haproxy& lb, const curl::testing::MockDspThread& bidder, int ads, Spread& spread) {
        static const std::regex link(R"(https://ads\.test(?::[0-9]+)?(/[A-Za-z_]+\?[^\]\s"'<>]+))");
        for (int n = 0; n < ads; ++n) {
            const int bidder_id = 1 + n % 3;
            const std::string request =
                R"({"id":"fleet","tmax":1000,"imp":[{"id":"1","banner":{"w":300,"h":250}}],"site":{"id":"101"},)"
                R"("dsp":[{"id":)" +
                std::to_string(bidder_id) + R"(,"ver":"2.5","ping_url":")" +
                bidder.Url("/bid/" + std::to_string(bidder_id) + ".5") + R"(","at":1,"cur":["USD"]}]})";
            const auto answer = lb.Send("POST", "/ssp_request", request);
            const std::size_t storer = InstanceNamed(answer.Header("x-served-by"));
            ASSERT_LT(storer, 2u) << answer.status_line;
            spread.ads.insert(storer);
            const auto ads_object = testsupport::AdsOf(answer);
            ASSERT_TRUE(ads_object.contains("1")) << answer.body;
            const std::string adm(ads_object.at("1").at("adm").as_string());
            std::map<std::string, std::vector<std::string>> links;  // path to targets
            for (std::sregex_iterator it(adm.begin(), adm.end(), link), end; it != end; ++it) {
                const std::string target = (*it)[1];
                links[target.substr(0, target.find('?'))].push_back(target);
            }
            ASSERT_EQ(links["/vast_wrapper"].size(), 1u) << adm;
            ASSERT_FALSE(links["/imp_url"].empty()) << adm;
            ASSERT_GE(links["/vast_tracking"].size(), 2u) << adm;
            // The key as the service reads it: the link percent-encodes its ":".
            std::string key = links["/vast_wrapper"][0].substr(std::string("/vast_wrapper?key=").size());
            for (auto at = key.find("%3A"); at != std::string::npos; at = key.find("%3A", at + 1)) {
                key.replace(at, 3, ":");
            }

            for (int fetch = 0; fetch < 2; ++fetch) {
                auto document = lb.Send("GET", links["/vast_wrapper"][0]);
                // The answer may leave before its document is stored (the store
                // is not waited for), so a first fetch can come too early.
                for (int again = 0; fetch == 0 && document.status == 404 && again < 100; ++again) {
                    std::this_thread::sleep_for(20ms);
                    document = lb.Send("GET", links["/vast_wrapper"][0]);
                }
                EXPECT_EQ(document.status, 200) << document.body;
                EXPECT_NE(document.body.find("https://dsp/v.mp4"), std::string::npos) << document.body;
                const std::size_t server = InstanceNamed(document.Header("x-served-by"));
                ASSERT_LT(server, 2u);
                // The instance that answered says so on its standard output.
                EXPECT_TRUE(WaitFor(
                    [&] {
                        return instances_[server].Stdout().find("key " + key + "\n") != std::string::npos;
                    },
                    5s))
                    << key;
                spread.fetches.insert(server);
                spread.stored_served.insert({storer, server});
            }
            const auto beacon = lb.Send("GET", links["/imp_url"][0]);
            EXPECT_EQ(beacon.status, 200);
            spread.beacons.insert(InstanceNamed(beacon.Header("x-served-by")));

            const std::string burl(ads_object.at("1").at("burl").as_string());
            std::smatch m;
            ASSERT_TRUE(std::regex_search(burl, m, link)) << burl;
            const auto notice = lb.Send("GET", m[1].str());
            EXPECT_EQ(notice.status, 200);
            spread.notices.insert(InstanceNamed(notice.Header("x-served-by")));

            for (int e = 0; e < 2; ++e) {
                const auto event = lb.Send("GET", links["/vast_tracking"][e]);
                EXPECT_EQ(event.status, 200);
                spread.events.insert(InstanceNamed(event.Header("x-served-by")));
            }
        }
    }

    std::string Query(const std::string& q) { return QueryTsvAt(nodes_[0], q); }

    // Per hour: request, response, win and VAST rows in the raw tables.
    std::string RawCounts() {
        std::string q = "SELECT h, t, count() FROM (";
        const char* tables[] = {"request", "response", "win", "vast"};
        for (std::size_t i = 0; i < 4; ++i) {
            q += std::string(i ? " UNION ALL " : "") + "SELECT toString(toStartOfHour(datatime)) AS h, " +
                 std::to_string(i) + " AS t FROM " + db_ + ".ssp_vx_" + tables[i] + "_stats";
        }
        return Query(q + ") GROUP BY h, t ORDER BY h, t");
    }
    // What the report must say, per hour and bidder, counted from the raw rows.
    std::string CountedHourly() {
        return Query(
            "SELECT h, b, sum(req), sum(res), sum(win), sum(imp), round(sum(price), 6) FROM ("
            "SELECT toString(toStartOfHour(datatime)) AS h, bidderid AS b, sum(toUInt64(request_count)) AS "
            "req, "
            "toUInt64(0) AS res, toUInt64(0) AS win, toUInt64(0) AS imp, toFloat64(0) AS price FROM " +
            db_ +
            ".ssp_vx_request_stats GROUP BY h, b UNION ALL SELECT toString(toStartOfHour(datatime)), "
            "bidderid, 0, "
            "sum(toUInt64(response_count)), 0, 0, 0 FROM " +
            db_ +
            ".ssp_vx_response_stats GROUP BY toString(toStartOfHour(datatime)), bidderid UNION ALL SELECT "
            "toString(toStartOfHour(datatime)), bidderid, 0, 0, sum(toUInt64(win_count)), "
            "sum(toUInt64(imp_count)), "
            "toFloat64(sum(toDecimal64(won_price, 6))) FROM " +
            db_ +
            ".ssp_vx_win_stats GROUP BY toString(toStartOfHour(datatime)), bidderid) GROUP BY h, b ORDER BY "
            "h, b");
    }
    std::string CountedVast() {
        return Query(
            "SELECT toString(toStartOfHour(datatime)) AS h, bidderid, event, sum(toUInt64(count)) FROM " +
            db_ + ".ssp_vx_vast_stats GROUP BY h, bidderid, event ORDER BY h, bidderid, event");
    }
    std::string Hourly() {
        return Query(
            "SELECT toString(time) AS h, bidderid AS b, sum(req_c), sum(res_c), sum(win_c), sum(imp_c), "
            "round(sum(won_p), 6) FROM " +
            db_ + ".ssp_vx_hourly_table GROUP BY h, b ORDER BY h, b");
    }
    std::string VastReport() {
        return Query("SELECT toString(time) AS h, bidderid, event, sum(event_count) FROM " + db_ +
                     ".ssp_vx_vast_report GROUP BY h, bidderid, event ORDER BY h, bidderid, event");
    }
    // Raw rows left in the local tables of both servers.
    std::string LocalRawRows() {
        std::string rows;
        for (const auto& node : nodes_) {
            std::string q = "SELECT count() FROM (SELECT 1 FROM " + db_ + ".ssp_vx_request_stats_local";
            for (const char* t : {"response", "win", "vast"}) {
                q += std::string(" UNION ALL SELECT 1 FROM ") + db_ + ".ssp_vx_" + t + "_stats_local";
            }
            rows += QueryTsvAt(node, q + ")");
        }
        return rows;
    }

    // POST /rollup on both instances at the same moment; their answers ("" for none).
    std::vector<std::future<std::optional<RawResponse>>> RollUpAtOnce() {
        auto together = std::make_shared<std::latch>(2);
        std::vector<std::future<std::optional<RawResponse>>> answers;
        for (auto& s : instances_) {
            answers.push_back(std::async(std::launch::async, [port = s.admin_port, together] {
                together->arrive_and_wait();
                return testsupport::ExchangeWithin(port, testsupport::Request("POST", "/rollup"), 120s);
            }));
        }
        return answers;
    }

    std::vector<std::string> nodes_;
    std::string haproxy_;
    std::string scratch_;
    std::string db_;
    std::shared_ptr<redisClient::Pool> store_;
    ServiceProcess instances_[2];
};

TEST_F(Fleet, TrafficSpreadsOverBothInstancesAndTheRollUpCountsEveryRowOnce) {
    curl::testing::MockDspThread bidder(Bid);
    BillingUrl() = bidder.Url("/bill");
    const unsigned short lb_port = testsupport::FreePort();
    Haproxy lb(haproxy_, scratch_, lb_port, {instances_[0].http_port, instances_[1].http_port});
    ASSERT_TRUE(lb.Ready());

    // Traffic in two past hours, 7 ad requests in the first and 5 in the second.
    const std::string hours[] = {LocalHourText(3, 0), LocalHourText(2, 0)};
    const int ads_per_hour[] = {7, 5};
    Spread spread;
    for (int h = 0; h < 2; ++h) {
        SCOPED_TRACE(hours[h]);
        StartBoth(LocalHourText(3 - h, 30));
        Traffic(lb, bidder, ads_per_hour[h], spread);
        if (HasFatalFailure()) {
            return;
        }
        // Every kind of request reached both instances.
        for (std::size_t i = 0; i < 2; ++i) {
            const auto m = Metrics(i);
            EXPECT_GT(metrics::SumOf(m, "orvane_ad_requests_total"), 0) << i;
            EXPECT_GT(metrics::SumOf(m, "orvane_vast_documents_total"), 0) << i;
            EXPECT_GT(metrics::SumOf(m, "orvane_beacons_total"), 0) << i;
            EXPECT_GT(metrics::SumOf(m, "orvane_notices_relayed_total"), 0) << i;
            EXPECT_GT(metrics::SumOf(m, "orvane_player_events_total"), 0) << i;
        }
        // With ORVANE_ROLLUP=off an instance refuses to roll up, also when asked.
        EXPECT_EQ(Text(testsupport::ExchangeWithin(instances_[h].admin_port,
                                                   testsupport::Request("POST", "/rollup"), 10s)),
                  "403 the roll-up is off on this instance (ORVANE_ROLLUP=off)\n");
        // Stopping sends the rows still queued.
        for (auto& s : instances_) {
            s.Stop();
        }
    }
    const std::set<std::size_t> both{0, 1};
    EXPECT_EQ(spread.ads, both);
    EXPECT_EQ(spread.fetches, both);
    EXPECT_EQ(spread.beacons, both);
    EXPECT_EQ(spread.notices, both);
    EXPECT_EQ(spread.events, both);
    // A document stored by either instance was served by the other.
    EXPECT_TRUE(spread.stored_served.count({0, 1}) && spread.stored_served.count({1, 0}));

    // Each ad: one request, one response and one win row, two player events; all
    // in the hour its instances' clock showed.
    std::string expected_raw;
    for (int h = 0; h < 2; ++h) {
        for (int t = 0; t < 4; ++t) {
            expected_raw += hours[h] + "\t" + std::to_string(t) + "\t" +
                            std::to_string(ads_per_hour[h] * (t == 3 ? 2 : 1)) + "\n";
        }
    }
    ASSERT_EQ(RawCounts(), expected_raw);
    const std::string hourly = CountedHourly();
    const std::string vast = CountedVast();
    ASSERT_EQ(testsupport::SplitText(hourly, '\n').size(), 6u) << hourly;  // 2 hours x 3 bidders

    // The roll-up instances, on the real clock.
    StartBoth("");
    {
        SCOPED_TRACE("the lease holder killed half-way");
        auto answers = RollUpAtOnce();
        // Reports of the first hour are in once its deletes are printed.
        std::size_t holder = 2;
        ASSERT_TRUE(WaitFor(
            [&] {
                for (std::size_t i = 0; i < 2; ++i) {
                    if (instances_[i].Stdout().find("ALTER TABLE") != std::string::npos) {
                        holder = i;
                        return true;
                    }
                }
                return false;
            },
            60s))
            << instances_[0].Stdout() << instances_[1].Stdout();
        const pid_t dead = instances_[holder].pid();
        instances_[holder].Kill();
        const std::size_t other = 1 - holder;
        EXPECT_EQ(Text(answers[other].get()), "409 another instance is rolling up\n");
        EXPECT_FALSE(answers[holder].get());
        EXPECT_EQ(instances_[holder].Stdout().find("cron completed"), std::string::npos)
            << instances_[holder].Stdout();
        // It died holding the lease, which blocks the others until it expires...
        const auto lease = Store({"GET", kLeaseKey});
        ASSERT_EQ(lease.kind, redisClient::Reply::Kind::kString) << "the run ended before the kill";
        EXPECT_TRUE(lease.text.ends_with(" " + std::to_string(dead))) << lease.text;
        EXPECT_EQ(Text(testsupport::ExchangeWithin(instances_[other].admin_port,
                                                   testsupport::Request("POST", "/rollup"), 120s)),
                  "409 another instance is rolling up\n");
        // ...or until an operator who made sure its holder is gone deletes it.
        ASSERT_NE(::kill(dead, 0), 0);
        Store({"DEL", kLeaseKey});
        Start(holder, "");
    }
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        int rolled_up = 0;
        for (auto& answer : RollUpAtOnce()) {
            const std::string text = Text(answer.get());
            rolled_up += text == "200 rolled up\n";
            EXPECT_TRUE(text == "200 rolled up\n" || text == "409 another instance is rolling up\n") << text;
        }
        EXPECT_GE(rolled_up, 1);
        EXPECT_EQ(Hourly(), hourly);
        EXPECT_EQ(VastReport(), vast);
    }
    // The deletes run in the background on both servers.
    std::string left;
    EXPECT_TRUE(WaitFor([&] { return (left = LocalRawRows()) == "0\n0\n"; }, 30s)) << left;
    EXPECT_EQ(Hourly(), hourly);
    EXPECT_EQ(VastReport(), vast);
}

}  // namespace

namespace {

// Both instances restarted one after the other, each with SIGTERM, while ad
// requests keep coming through the balancer: every one is answered with its ad.
TEST_F(Fleet, ARollingRestartUnderLoadLosesNoAdRequest) {
    curl::testing::MockDspThread bidder(Bid);
    BillingUrl() = bidder.Url("/bill");
    const unsigned short lb_port = testsupport::FreePort();
    Haproxy lb(haproxy_, scratch_, lb_port, {instances_[0].http_port, instances_[1].http_port});
    ASSERT_TRUE(lb.Ready());
    StartBoth("");

    constexpr int kClients = 4;
    std::atomic<bool> done{false};
    std::atomic<int> sent{0}, sold{0};
    std::vector<std::string> failures[kClients];
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            const std::string request =
                R"({"id":"roll","tmax":1000,"imp":[{"id":"1","banner":{"w":300,"h":250}}],"site":{"id":"101"},)"
                R"("dsp":[{"id":1,"ver":"2.5","ping_url":")" +
                bidder.Url("/bid/1.5") + R"(","at":1,"cur":["USD"]}]})";
            while (!done) {
                ++sent;
                const auto answer = testsupport::Exchange(
                    lb_port, testsupport::Request("POST", "/ssp_request", request, "HTTP/1.1",
                                                  "Connection: close\r\n"));
                if (answer && answer->status == 200 && testsupport::AdsOf(*answer).contains("1")) {
                    ++sold;
                } else if (failures[c].size() < 5) {
                    failures[c].push_back(Text(answer));
                }
            }
        });
    }
    const auto sold_by_now = [&](int more) {
        const int target = sold + more;
        return WaitFor([&] { return sold >= target; }, 10s);
    };
    EXPECT_TRUE(sold_by_now(20));
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE("instance " + std::to_string(i));
        instances_[i].Stop();
        EXPECT_NE(instances_[i].Stderr().find("stopping: no new connections"), std::string::npos)
            << instances_[i].Stderr();
        Start(i, "");
        EXPECT_TRUE(sold_by_now(20));
    }
    done = true;
    for (auto& t : clients) {
        t.join();
    }
    EXPECT_GE(sold.load(), 60);
    EXPECT_EQ(sold.load(), sent.load());
    for (const auto& f : failures) {
        for (const auto& text : f) {
            ADD_FAILURE() << text;
        }
    }
}

}  // namespace
