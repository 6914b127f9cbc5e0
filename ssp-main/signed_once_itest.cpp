// Once per impression on the real binary: a replayed beacon, billing link or one-shot
// player event is answered as the first one was and recorded (or relayed) nowhere,
// across connections, restarts and instances sharing one Redis; with Redis out of
// reach the beacon is still recorded, and counted unchecked.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <memory>
#include <thread>
#include <vector>

#include "ssp/ad/links.h"
#include "ssp/clickConnect/test_query.h"
#include "ssp/curl/mock_dsp.h"
#include "ssp/metrics/samples.h"
#include "tests/support/http_client.h"
#include "tests/support/service_process.h"
#include "tests/support/signed_links.h"
#include "tests/support/test_database.h"
#include "tests/support/wait_for.h"

namespace {

using clickConnect::testing::QueryTsv;
using testsupport::SignedEventTarget;
using namespace std::chrono_literals;

using Samples = std::map<std::string, double, std::less<>>;

// A loopback port nothing listens on: bound, never listened on, and kept so.
class ClosedPort {
  public:
    ClosedPort() : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
        // Zeroed, so sin_port is 0 and bind picks a free port; getsockname then reads back which
        // one it was.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~ClosedPort() { ::close(fd_); }
    // A copy would close the same descriptor twice, and could so close one opened by someone else
    // in between.
    ClosedPort(const ClosedPort&) = delete;
    ClosedPort& operator=(const ClosedPort&) = delete;
    unsigned short port() const { return port_; }

  private:
    int fd_;
    unsigned short port_ = 0;
};

// Gives each test a database, a request id and one signed beacon of its own. A test may start
// several services, which write to the same database, so one query sees what they recorded
// together.
class SignedOnce : public ::testing::Test {
  protected:
    void SetUp() override {
        if (testsupport::Env("ORVANE_TEST_TLS_DIR").empty() || testsupport::Env("ORVANE_REDIS_ADDR").empty() ||
            !clickConnect::testing::TestAddress()) {
            GTEST_SKIP() << "Redis, ClickHouse or TLS test settings not set (run through scripts/test)";
        }
        db_ = "signed_once_itest_" + std::to_string(::getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_EQ(testsupport::CreateTestDatabase(db_, ORVANE_SCHEMA_SQL), "");
        request_ = testsupport::FreshRequestId();
        // Signed once here and sent unchanged afterwards, so that each replay is the very same
        // link, with the same time and signature.
        beacon_ = SignedEventTarget("/imp_url", "bannerid=ad1&campaignid=c1&zoneid=5&id=imp-1&requestid=" +
                                                    request_ + "&bidderid=3&banner_type=banner&won_price=1.5");
    }
    void TearDown() override {
        // The services go first, as they write to the database dropped next.
        services_.clear();
        if (!db_.empty()) {
            QueryTsv("DROP DATABASE IF EXISTS " + db_);
        }
    }

    // The reference stays good when another instance is started: the vector holds pointers, so its
    // growth moves those and not the processes. The restart test uses its first instance after
    // starting a second.
    testsupport::ServiceProcess& Start(const std::map<std::string, std::string>& env = {}) {
        auto& s = *services_.emplace_back(std::make_unique<testsupport::ServiceProcess>());
        s.env["ORVANE_CLICKHOUSE_DATABASE"] = db_;
        for (const auto& [k, v] : env) {
            s.env[k] = v;
        }
        s.Start(ORVANE_SSP_BINARY);
        EXPECT_TRUE(s.WaitReady()) << s.Stderr();
        return s;
    }

    // Expects the same empty 200 for a first link and for a repeat, so a sender cannot see which
    // it was; the tests tell them apart by metrics, rows and the bidder's calls.
    static void Send(const testsupport::ServiceProcess& s, const std::string& target) {
        auto r = testsupport::Exchange(s.http_port, testsupport::Request("GET", target));
        ASSERT_TRUE(r) << target;
        EXPECT_EQ(r->status, 200) << target;
        EXPECT_EQ(r->body, "") << target;
    }

    static Samples Scrape(const testsupport::ServiceProcess& s) {
        auto r = testsupport::Exchange(s.admin_port, testsupport::Request("GET", "/metrics"));
        EXPECT_TRUE(r && r->status == 200);
        return r ? metrics::ParseSamples(r->body) : Samples{};
    }

    // The rows of `table` once every instance has written all it queued: nothing a
    // late repeat could still add.
    std::size_t Rows(const std::string& table) {
        // Works in two steps: first the running instances' queued and written counters, summed,
        // must agree; then the table must show at least that many rows. The caller compares the
        // count returned with the exact number it expects.
        const std::string series = "orvane_stats_rows_queued_total{table=\"" + table + "\"}";
        const std::string written = "orvane_stats_rows_written_total{table=\"" + table + "\"}";
        double queued = 0;
        EXPECT_TRUE(testsupport::WaitFor(
            [&] {
                double q = 0;
                double w = 0;
                for (const auto& s : services_) {
                    // A pid of -1 means that no process is running, so there is no admin port to
                    // scrape; its counters are left out of both sums.
                    if (s->pid() != -1) {
                        const auto m = Scrape(*s);
                        // A series not exported yet counts as 0; `at` alone would throw inside the
                        // wait.
                        q += m.count(series) ? m.at(series) : 0;
                        w += m.count(written) ? m.at(written) : 0;
                    }
                }
                // Kept from the last poll as the lower bound for the table count below.
                queued = q;
                return q == w;
            },
            15s));
        std::string count;
        EXPECT_TRUE(testsupport::WaitFor(
            [&] {
                count = QueryTsv("SELECT count() FROM " + db_ + "." + table);
                // "At least", since a restarted instance counts from 0 while its earlier rows stay
                // in the table. In the restart test the counters give 0 at the end and the table
                // still holds 1.
                return !count.empty() && std::stod(count) >= queued;
            },
            15s));
        return count.empty() ? 0 : static_cast<std::size_t>(std::stoul(count));
    }

    std::vector<std::unique_ptr<testsupport::ServiceProcess>> services_;
    std::string db_;
    std::string request_;
    std::string beacon_;
};

// Four connections race with the same link, so looking for the key and setting it must be one step
// in the store; done apart, two requests could both find it absent and both record a win.
TEST_F(SignedOnce, OneBeaconSentTwentyTimesAtOnceIsOneWin) {
    auto& s = Start();
    std::vector<std::thread> senders;
    for (int c = 0; c < 4; ++c) {
        senders.emplace_back([&] {
            for (int i = 0; i < 5; ++i) {
                Send(s, beacon_);
            }
        });
    }
    // The counters are read after the last answer is in; before that the sum could fall short of
    // 20.
    for (auto& t : senders) {
        t.join();
    }
    const auto m = Scrape(s);
    // 4 threads times 5 sends make 20 links: 1 recorded and 19 repeats.
    EXPECT_EQ(m.at("orvane_beacons_total"), 1);
    EXPECT_EQ(m.at("orvane_beacons_duplicate_total"), 19);
    // An unchecked beacon is recorded too, so 0 here shows that the single win came from the
    // store's answers.
    EXPECT_EQ(m.at("orvane_dedupe_unchecked_total{route=\"/imp_url\"}"), 0);
    EXPECT_EQ(Rows("ssp_vx_win_stats"), 1u);
    EXPECT_EQ(QueryTsv("SELECT toString(request_id), won_price FROM " + db_ + ".ssp_vx_win_stats"),
              request_ + "\t1.5\n");
}

TEST_F(SignedOnce, BillingLinkReplayedReachesTheDspOnce) {
    // Stands in for the bidder's billing address and answers with a default reply; its call count
    // shows how many relays really went out.
    curl::testing::MockDspThread dsp([](const curl::testing::Received&) { return curl::testing::Reply{}; });
    auto& s = Start();
    customapi::CustomResponse winner;
    winner.ID = "resp-1";  // a bidder's own id, not unique: the auction's names the sale
    winner.Bidderid = 4;
    const ad::LinkSettings links{"127.0.0.1", 8979, std::string(testsupport::kTestLinkKey)};
    const std::string link = ad::BillingLink(links, winner, dsp.Url("/billed?p=1.5"), request_);
    const std::string target = link.substr(link.find('/', 8));
    for (int i = 0; i < 5; ++i) {
        Send(s, target);
    }
    // Each relay is made before its link is answered.
    EXPECT_EQ(dsp.Calls(), 1u);
    // The same bid sold in another auction is billed on its own.
    const std::string other = ad::BillingLink(links, winner, dsp.Url("/billed?p=1.5"), testsupport::FreshRequestId());
    // Same bidder, same response id and same notice address; the auction's request id is what
    // differs, and it must be enough for a second relay.
    Send(s, other.substr(other.find('/', 8)));
    EXPECT_EQ(dsp.Calls(), 2u);
    const auto m = Scrape(s);
    // Five sends of the first link less the one relayed; the other auction's link is not a repeat.
    EXPECT_EQ(m.at("orvane_notices_duplicate_total{route=\"/billing_notice\"}"), 4);
}

// Each event is sent three times for the same ad: a one-shot one must leave 1 row, a repeatable
// one 3.
TEST_F(SignedOnce, OneShotEventsOncePerAdRepeatableOnesEachTime) {
    auto& s = Start();
    const struct {
        const char* event;
        std::size_t rows;
    } cases[] = {{"start", 1}, {"pause", 3}, {"firstQuartile", 1}, {"mute", 3}};
    for (const auto& c : cases) {
        // "%3A" is a percent-encoded ":", so the ad here is the request id, a colon and "ab12".
        const std::string target = SignedEventTarget(
            "/vast_tracking", "zoneid=5&exchangeid=3&ad=" + request_ + "%3Aab12&event=" + c.event);
        for (int i = 0; i < 3; ++i) {
            Send(s, target);
        }
    }
    // Another ad's start is its own.
    Send(s, SignedEventTarget("/vast_tracking", "zoneid=5&exchangeid=3&ad=" + request_ + "%3Acd34&event=start"));
    // In order: start, pause, firstQuartile and mute for the first ad, then the second ad's start,
    // 9 rows in total.
    EXPECT_EQ(Rows("ssp_vx_vast_stats"), 1u + 3u + 1u + 3u + 1u);
    const std::string rows =
        QueryTsv("SELECT event, count() FROM " + db_ + ".ssp_vx_vast_stats GROUP BY event ORDER BY event");
    EXPECT_EQ(rows, "firstQuartile\t1\nmute\t3\npause\t3\nstart\t2\n");
    // Two repeats of start and two of firstQuartile. The extra pause and mute events are recorded,
    // not counted as duplicates.
    EXPECT_EQ(Scrape(s).at("orvane_player_events_duplicate_total"), 2 + 2);
}

// The memory of a seen link must be in the shared store and not in the process: both a restarted
// instance and a fresh one have to refuse the replay.
TEST_F(SignedOnce, ReplayAfterARestartOrOnAnotherInstanceIsNotRecorded) {
    auto& first = Start();
    Send(first, beacon_);
    // Waits until the win is in the table before stopping, so that the final count of 1 does not
    // hang on what a stopping process still writes.
    ASSERT_EQ(Rows("ssp_vx_win_stats"), 1u);
    first.Stop();
    first.Start(ORVANE_SSP_BINARY);
    ASSERT_TRUE(first.WaitReady()) << first.Stderr();
    Send(first, beacon_);
    auto& other = Start();
    Send(other, beacon_);
    // The restarted process counts from 0 again, so both show no beacon taken and one duplicate,
    // although `first` recorded the win in its earlier run.
    for (const auto* s : {&first, &other}) {
        const auto m = Scrape(*s);
        EXPECT_EQ(m.at("orvane_beacons_total"), 0);
        EXPECT_EQ(m.at("orvane_beacons_duplicate_total"), 1);
    }
    EXPECT_EQ(Rows("ssp_vx_win_stats"), 1u);
}

// A store that cannot be reached must not cost a win: the beacon is recorded, and counted as
// unchecked because nothing could tell whether it was a repeat.
TEST_F(SignedOnce, WithoutRedisTheBeaconIsRecordedUnchecked) {
    const ClosedPort closed;
    // The test's entry replaces the store address for this instance; connections to the closed
    // port are refused.
    auto& s = Start({{"ORVANE_REDIS_ADDR", "127.0.0.1:" + std::to_string(closed.port())}});
    Send(s, beacon_);
    const auto m = Scrape(s);
    // The one beacon raises both counters: unchecked is a mark on a recorded beacon, not a third
    // outcome beside recorded and duplicate.
    EXPECT_EQ(m.at("orvane_beacons_total"), 1);
    EXPECT_EQ(m.at("orvane_dedupe_unchecked_total{route=\"/imp_url\"}"), 1);
    EXPECT_EQ(m.at("orvane_beacons_duplicate_total"), 0);
    EXPECT_EQ(Rows("ssp_vx_win_stats"), 1u);
}

}  // namespace
