// Two instances of the real binary on the Sentinel set of scripts/test (a
// primary, a replica, three Sentinels; logins required everywhere), under a
// steady stream of video ad requests and document fetches, while the primary
// is killed and later comes back as a replica. Also: the start-up error of a
// refused login.

#include <gtest/gtest.h>
#include <signal.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <regex>
#include <thread>

#include "ssp/curl/mock_dsp.h"
#include "ssp/metrics/samples.h"
#include "tests/support/http_client.h"
#include "tests/support/redis_set.h"
#include "tests/support/service_process.h"
#include "tests/support/wait_for.h"

namespace {

namespace json = boost::json;
using curl::testing::Received;
using curl::testing::Reply;
using testsupport::ServiceProcess;
using testsupport::WaitFor;
using namespace std::chrono_literals;

// A store database of the test's own.
constexpr int kRedisDb = 14;

const std::string kLinear =
    "<VAST version=\"4.1\"><Ad id=\"v1\"><InLine><AdSystem>d</AdSystem><Impression>https://dsp/i</Impression>"
    "<Creatives><Creative><Linear><Duration>00:00:10</Duration><MediaFiles><MediaFile type=\"video/mp4\">"
    "https://dsp/v.mp4</MediaFile></MediaFiles></Linear></Creative></Creatives></InLine></Ad></VAST>";

// A bidder answering every bid request with a linear VAST creative of its own
// store key (the ad id is made from the bid request's id).
Reply Bid(const Received& r) {
    boost::system::error_code ec;
    auto request = json::parse(r.body, ec);
    if (ec || !request.is_object()) {
        return {.status = 400};
    }
    const std::string id(request.at("id").as_string());
    return {.status = 200,
            .body = R"({"id":"r-)" + id + R"(","seatbid":[{"seat":"s1","bid":[{"impid":"1","price":2,"adid":"ad)" +
                    id + R"(","cid":"c1","adm":)" + json::serialize(json::value(kLinear)) + R"(}]}]})"};
}

class SentinelSet : public ::testing::Test {
  protected:
    void SetUp() override {
        auto set = testsupport::RedisSet::FromEnvironment();
        if (!set || testsupport::Env("ORVANE_TEST_TLS_DIR").empty()) {
            GTEST_SKIP() << "ORVANE_TEST_REDIS_* and ORVANE_TEST_TLS_DIR not set (run through scripts/test)";
        }
        set_ = *set;
        ASSERT_TRUE(set_.WaitWhole(60s)) << "the Sentinel set is not whole";
    }

    void Configure(ServiceProcess& s) const {
        s.env.erase("ORVANE_REDIS_ADDR");
        s.env["ORVANE_REDIS_SENTINELS"] = set_.SentinelList();
        s.env["ORVANE_REDIS_MASTER"] = set_.master;
        s.env["ORVANE_REDIS_USER"] = set_.user;
        s.env["ORVANE_REDIS_PASSWORD"] = set_.password;
        s.env["ORVANE_REDIS_SENTINEL_PASSWORD"] = set_.sentinel_password;
        s.env["ORVANE_REDIS_DB"] = std::to_string(kRedisDb);
        s.env["ORVANE_ROLLUP"] = "off";
        s.env["ORVANE_TRAFFIC_LINES"] = "off";
    }

    static std::map<std::string, double, std::less<>> Metrics(const ServiceProcess& s) {
        auto r = testsupport::Exchange(s.admin_port, testsupport::Request("GET", "/metrics"));
        EXPECT_TRUE(r && r->status == 200);
        return metrics::ParseSamples(r ? r->body : "");
    }

    testsupport::RedisSet set_;
};

TEST_F(SentinelSet, RefusedLoginEndsStartUp) {
    struct Case {
        const char* name;
        const char* variable;
        const char* value;
        const char* message;
    };
    for (const auto& c : {Case{"data password", "ORVANE_REDIS_PASSWORD", "wrong",
                               "redis: login refused (ORVANE_REDIS_USER / ORVANE_REDIS_PASSWORD)"},
                          Case{"sentinel password", "ORVANE_REDIS_SENTINEL_PASSWORD", "wrong",
                               "redis: sentinel login refused (ORVANE_REDIS_SENTINEL_PASSWORD)"}}) {
        ServiceProcess s;
        Configure(s);
        s.env[c.variable] = c.value;
        s.Start(ORVANE_SSP_BINARY);
        EXPECT_EQ(s.WaitExit(20s), 2) << c.name;
        EXPECT_NE(s.Stderr().find(c.message), std::string::npos) << c.name << ": " << s.Stderr();
        EXPECT_EQ(s.Stderr().find(c.value + std::string("\n")), std::string::npos) << s.Stderr();
    }
}

// One ad request and the fetch of its document through the other instance.
struct Exchange {
    std::chrono::steady_clock::time_point at;
    int status = 0;            // of the ad request
    bool sold = false;         // the answer carried the ad
    int document_status = 0;   // of the fetch, when sold
    std::string document_link;
};

TEST_F(SentinelSet, TwoInstancesRideOutAFailover) {
    curl::testing::MockDspThread bidder(Bid);
    ServiceProcess instances[2];
    for (auto& s : instances) {
        Configure(s);
        s.Start(ORVANE_SSP_BINARY);
        ASSERT_TRUE(s.WaitReady()) << s.Stderr();
    }
    static const std::regex document(R"(https://localhost(?::[0-9]+)?(/vast_wrapper\?key=[^\]\s"'<>]+))");
    int n = 0;
    auto exchange = [&]() {
        Exchange e;
        e.at = std::chrono::steady_clock::now();
        const int i = n++ % 2;
        const std::string request =
            R"({"id":"sentinel","tmax":500,"imp":[{"id":"1","banner":{"w":640,"h":480}}],"site":{"id":"101"},)"
            R"("dsp":[{"id":3,"ver":"2.5","ping_url":")" +
            bidder.Url("/bid") + R"(","at":1,"cur":["USD"]}]})";
        auto answer = testsupport::ExchangeWithin(instances[i].http_port,
                                                  testsupport::Request("POST", "/ssp_request", request), 5s);
        if (!answer) {
            return e;
        }
        e.status = answer->status;
        boost::system::error_code ec;
        auto body = json::parse(answer->body, ec);
        const json::value* ads = body.is_object() ? body.as_object().if_contains("ads") : nullptr;
        EXPECT_TRUE(!ec && ads && ads->is_object()) << answer->body;
        if (ec || !ads || !ads->is_object() || !ads->as_object().contains("1")) {
            return e;
        }
        e.sold = true;
        const std::string adm(body.at("ads").at("1").at("adm").as_string());
        std::smatch m;
        if (!std::regex_search(adm, m, document)) {
            ADD_FAILURE() << adm;
            return e;
        }
        e.document_link = m[1];
        auto fetched = testsupport::ExchangeWithin(instances[1 - i].http_port,
                                                   testsupport::Request("GET", e.document_link), 5s);
        e.document_status = fetched ? fetched->status : 0;
        return e;
    };
    auto run_for = [&](std::chrono::milliseconds length) {
        std::vector<Exchange> out;
        const auto end = std::chrono::steady_clock::now() + length;
        while (std::chrono::steady_clock::now() < end) {
            out.push_back(exchange());
            std::this_thread::sleep_for(20ms);
        }
        return out;
    };
    auto all_served = [](const std::vector<Exchange>& v) {
        return std::all_of(v.begin(), v.end(),
                           [](const Exchange& e) { return e.status == 200 && e.sold && e.document_status == 200; });
    };

    // Steady state.
    const auto before = run_for(2s);
    ASSERT_FALSE(before.empty());
    EXPECT_TRUE(all_served(before));
    const std::string kept = before.back().document_link;
    const std::string primary = set_.Primary();
    const std::string replica = set_.OtherNode(primary);
    {
        // Replicated before the kill.
        redisClient::Settings s;
        s.address = replica;
        s.database = kRedisDb;
        s.user = set_.user;
        s.password = set_.password;
        // The key as stored: the link percent-encodes its ":".
        std::string key = kept.substr(kept.find('=') + 1);
        for (auto at = key.find("%3A"); at != std::string::npos; at = key.find("%3A", at + 1)) {
            key.replace(at, 3, ":");
        }
        ASSERT_TRUE(WaitFor(
            [&] {
                redisClient::Pool pool(s);
                boost::asio::io_context io;
                std::vector<std::string> exists{"EXISTS", key};
                auto f = boost::asio::co_spawn(io, pool.Run(std::move(exists)), boost::asio::use_future);
                io.run();
                auto reply = f.get();
                return reply && reply->integer == 1;
            },
            5s));
    }
    std::map<std::string, double, std::less<>> at_kill[2];
    for (int i = 0; i < 2; ++i) {
        at_kill[i] = Metrics(instances[i]);
    }

    // The primary dies; the stream goes on until the documents are served again
    // for a while, through the promoted replica.
    const auto killed = std::chrono::steady_clock::now();
    ASSERT_TRUE(set_.Signal(primary, SIGKILL));
    std::vector<Exchange> window;
    std::optional<std::chrono::steady_clock::time_point> switched;
    while (std::chrono::steady_clock::now() - killed < 60s) {
        auto batch = run_for(250ms);
        window.insert(window.end(), batch.begin(), batch.end());
        if (!switched && set_.Primary() == replica) {
            switched = std::chrono::steady_clock::now();
        }
        if (switched && window.size() >= 10 &&
            std::all_of(window.end() - 10, window.end(),
                        [](const Exchange& e) { return e.sold && e.document_status == 200; })) {
            break;
        }
    }
    ASSERT_TRUE(switched) << "the Sentinels did not promote the replica";
    // The failover as the service saw it: from the kill to the first ad sold
    // again with a document stored.
    auto first_again = std::find_if(window.begin(), window.end(), [&](const Exchange& e) {
        return e.sold && e.document_status == 200 && e.at > killed;
    });
    ASSERT_NE(first_again, window.end());
    const auto unsold = std::count_if(window.begin(), window.end(), [](const Exchange& e) { return !e.sold; });
    std::printf(
        "failover: Sentinels named the new primary within %lld ms, ads sold with stored documents again after "
        "%lld ms; %lld of %zu ad requests in the window left the video ad unsold\n",
        static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(*switched - killed).count()),
        static_cast<long long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(first_again->at - killed).count()),
        static_cast<long long>(unsold), window.size());
    // Ad answers never failed; every ad sold once the new primary was named has
    // its document. A write the old primary acknowledged in its last moments may
    // not have reached the replica (replication is asynchronous), so an ad sold
    // just before the kill can lose its document with the primary: counted, not failed.
    std::size_t lost_with_primary = 0;
    for (const auto& e : window) {
        EXPECT_EQ(e.status, 200);
        if (e.sold && e.at > *switched) {
            EXPECT_EQ(e.document_status, 200) << e.document_link;
        } else if (e.sold && e.document_status != 200) {
            ++lost_with_primary;
        }
    }
    std::printf("documents lost with the killed primary: %zu\n", lost_with_primary);
    // A document stored before the kill is still served, by both.
    for (auto& s : instances) {
        auto fetched = testsupport::ExchangeWithin(s.http_port, testsupport::Request("GET", kept), 5s);
        ASSERT_TRUE(fetched);
        EXPECT_EQ(fetched->status, 200) << kept;
    }
    // The window's errors and the recovery, in the metrics.
    double errors = 0;
    double withheld = 0;
    std::map<std::string, double, std::less<>> after_failover[2];
    for (int i = 0; i < 2; ++i) {
        after_failover[i] = Metrics(instances[i]);
        errors += metrics::SumOf(after_failover[i], "orvane_dependency_errors_total{dependency=\"redis\"}") -
                  metrics::SumOf(at_kill[i], "orvane_dependency_errors_total{dependency=\"redis\"}");
        withheld += metrics::SumOf(after_failover[i], "orvane_vast_unsold_total") - metrics::SumOf(at_kill[i], "orvane_vast_unsold_total");
        EXPECT_GT(metrics::SumOf(after_failover[i], "orvane_vast_documents_total{result=\"served\"}"),
                  metrics::SumOf(at_kill[i], "orvane_vast_documents_total{result=\"served\"}"));
        EXPECT_EQ(metrics::SumOf(after_failover[i], "orvane_ad_requests_total{outcome=\"rejected\"}"), 0);
    }
    EXPECT_GT(errors, 0);
    EXPECT_EQ(withheld, static_cast<double>(unsold));

    // The old primary comes back, as a replica: nothing changes for the service.
    ASSERT_TRUE(set_.Restart(primary));
    ASSERT_TRUE(set_.WaitWhole(60s));
    EXPECT_EQ(set_.Primary(), replica);
    // While the primary feeds its new replica, a loaded machine may hold one write
    // past the sale's 250 ms: what must hold is that the service serves every ad
    // with its document again, with no store error, within a few rounds.
    auto unsold_now = [&] {
        return metrics::SumOf(Metrics(instances[0]), "orvane_vast_unsold_total") +
               metrics::SumOf(Metrics(instances[1]), "orvane_vast_unsold_total");
    };
    bool clean = false;
    for (int round = 0; round < 3 && !clean; ++round) {
        const double unsold_before = unsold_now();
        const auto after = run_for(3s);
        clean = all_served(after) && unsold_now() == unsold_before;
    }
    EXPECT_TRUE(clean);
    for (int i = 0; i < 2; ++i) {
        const auto m = Metrics(instances[i]);
        EXPECT_EQ(metrics::SumOf(m, "orvane_dependency_errors_total{dependency=\"redis\"}"),
                  metrics::SumOf(after_failover[i], "orvane_dependency_errors_total{dependency=\"redis\"}"));
        // The service log names the primary it follows, and never a secret.
        const std::string log = instances[i].ServiceLog();
        EXPECT_NE(log.find("redis primary " + set_.master + " is " + replica), std::string::npos) << log;
        for (const auto& secret : {set_.password, set_.sentinel_password}) {
            EXPECT_EQ(log.find(secret), std::string::npos);
            EXPECT_EQ(instances[i].Stdout().find(secret), std::string::npos);
            EXPECT_EQ(instances[i].Stderr().find(secret), std::string::npos);
        }
    }
}

}  // namespace
