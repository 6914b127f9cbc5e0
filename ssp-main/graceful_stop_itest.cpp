// A stop against the real binary: ad requests in flight when SIGTERM arrives are
// answered with their ads, while the instance tells it is stopping and refuses
// new connections; it is gone within the drain timeout, and a second signal
// ends it at once.

#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ssp/curl/mock_dsp.h"
#include "tests/support/http_client.h"
#include "tests/support/service_process.h"
#include "tests/support/wait_for.h"

namespace {

using curl::testing::Received;
using curl::testing::Reply;
using testsupport::WaitFor;
using namespace std::chrono_literals;

// "/late/<ms>" bids on impression "1" after <ms>.
Reply Route(const Received& r) {
    static const std::regex late("/late/([0-9]+)");
    std::smatch m;
    if (!std::regex_match(r.target, m, late)) {
        return {.status = 404};
    }
    return {.status = 200,
            .body = R"({"id":"r","seatbid":[{"seat":"s","bid":[{"impid":"1","price":2,"adid":"a1","cid":"c",)"
                    R"("adm":"<div>ad</div>"}]}]})",
            .delay = std::chrono::milliseconds(std::stoi(m[1].str()))};
}

std::string AdRequest(const curl::testing::MockDspThread& bidder, int late_ms) {
    return R"({"id":"stop","tmax":5000,"imp":[{"id":"1","banner":{"w":300,"h":250}}],"site":{"id":"101"},)"
           R"("dsp":[{"id":1,"ver":"2.5","ping_url":")" +
           bidder.Url("/late/" + std::to_string(late_ms)) + R"(","at":1,"cur":["USD"]}]})";
}

std::optional<testsupport::RawResponse> Get(unsigned short port, const std::string& target) {
    return testsupport::ExchangeWithin(port, testsupport::Request("GET", target), 1s);
}

class GracefulStop : public ::testing::Test {
  protected:
    // `late_ms`: how long the bidder takes; `in_flight`: ad requests sent before the signal.
    void StartAndSend(int late_ms, int in_flight, const std::string& drain_timeout) {
        service_.env["ORVANE_DRAIN_TIMEOUT"] = drain_timeout;
        service_.env["ORVANE_TRAFFIC_LINES"] = "off";
        service_.Start(ORVANE_SSP_BINARY);
        ASSERT_TRUE(service_.WaitReady()) << service_.Stderr();
        const std::string body = AdRequest(bidder_, late_ms);
        answers_.resize(in_flight);
        for (int i = 0; i < in_flight; ++i) {
            clients_.emplace_back([this, i, body] {
                answers_[i] = testsupport::Exchange(service_.http_port,
                                                    testsupport::Request("POST", "/ssp_request", body));
            });
        }
        // Every request has reached the bidder: each is in flight in the service.
        ASSERT_TRUE(WaitFor([&] { return bidder_.Calls() >= static_cast<std::size_t>(in_flight); }, 10s))
            << bidder_.Calls();
    }
    void TearDown() override {
        for (auto& c : clients_) {
            c.join();
        }
        service_.Stop();
    }

    curl::testing::MockDspThread bidder_{Route};
    testsupport::ServiceProcess service_;
    std::vector<std::thread> clients_;
    std::vector<std::optional<testsupport::RawResponse>> answers_;
};

TEST_F(GracefulStop, RequestsInFlightAreAnsweredWhileNewConnectionsAreRefused) {
    constexpr int kInFlight = 40;
    ASSERT_NO_FATAL_FAILURE(StartAndSend(300, kInFlight, "10"));
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(service_.pid(), SIGTERM), 0);

    // At once: not ready, and no new connection taken, while the bidder still holds the calls.
    std::string readiness;
    EXPECT_TRUE(WaitFor(
        [&] {
            auto r = Get(service_.admin_port, "/readyz");
            readiness = r ? std::to_string(r->status) + " " + r->body : "no answer";
            return readiness == "503 not ready: stopping";
        },
        250ms))
        << readiness;
    EXPECT_TRUE(WaitFor([&] { return !testsupport::PortOpen(service_.http_port); }, 250ms));
    EXPECT_LT(std::chrono::steady_clock::now() - signalled, 300ms) << "checked after the bidder answered";

    const auto code = service_.WaitExit(10s);
    ASSERT_TRUE(code.has_value()) << "still running after the drain timeout";
    EXPECT_EQ(*code, 0) << service_.Stderr();
    for (auto& c : clients_) {
        c.join();
    }
    clients_.clear();
    int sold = 0;
    for (const auto& a : answers_) {
        sold += a && a->status == 200 && a->body.find(R"("ads":{"1":)") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(sold, kInFlight) << service_.Stderr();
    EXPECT_NE(service_.Stderr().find("stopping: no new connections"), std::string::npos) << service_.Stderr();
}

// Requests slower than the drain timeout are cut when it passes; a second signal
// does not wait even for that.
TEST_F(GracefulStop, TheDrainTimeoutAndASecondSignalEndItSooner) {
    ASSERT_NO_FATAL_FAILURE(StartAndSend(4000, 3, "1"));
    const auto signalled = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(service_.pid(), SIGTERM), 0);
    ASSERT_TRUE(service_.WaitExit(3s).has_value()) << "still running past the drain timeout";
    const auto took = std::chrono::steady_clock::now() - signalled;
    EXPECT_GE(took, 900ms);
    EXPECT_NE(service_.Stderr().find("stop: drain timeout passed with 3 still in flight"), std::string::npos)
        << service_.Stderr();

    for (auto& c : clients_) {
        c.join();
    }
    clients_.clear();
    answers_.clear();
    testsupport::ServiceProcess again;
    again.env["ORVANE_DRAIN_TIMEOUT"] = "30";
    again.Start(ORVANE_SSP_BINARY);
    ASSERT_TRUE(again.WaitReady()) << again.Stderr();
    std::thread slow([&] {
        testsupport::Exchange(again.http_port,
                              testsupport::Request("POST", "/ssp_request", AdRequest(bidder_, 4000)));
    });
    const std::size_t calls = bidder_.Calls();
    EXPECT_TRUE(WaitFor([&] { return bidder_.Calls() > calls; }, 10s));
    ASSERT_EQ(::kill(again.pid(), SIGTERM), 0);
    EXPECT_TRUE(WaitFor([&] { return again.Stderr().find("stopping:") != std::string::npos; }, 2s));
    const auto second = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(again.pid(), SIGTERM), 0);
    EXPECT_TRUE(again.WaitExit(2s).has_value());
    EXPECT_LT(std::chrono::steady_clock::now() - second, 2s);
    EXPECT_NE(again.Stderr().find("stop: second signal, ending at once"), std::string::npos) << again.Stderr();
    slow.join();
}

}  // namespace
