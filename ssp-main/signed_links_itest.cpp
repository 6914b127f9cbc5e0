// Beacons and player event links on the real binary: only links this service
// signed, and not too long ago, are recorded; forged and expired ones are counted
// and answered as a genuine one would be.

#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "ssp/clickConnect/test_query.h"
#include "ssp/metrics/samples.h"
#include "tests/support/http_client.h"
#include "tests/support/service_process.h"
#include "tests/support/wait_for.h"
#include "tests/support/signed_links.h"
#include "tests/support/test_database.h"

namespace {

using clickConnect::testing::QueryTsv;
using testsupport::SignedEventTarget;
using testsupport::WaitFor;
using namespace std::chrono_literals;



// Changes the first occurrence of `from`, which must be in the text: otherwise find gives npos and
// replace throws std::out_of_range, so a mistyped pattern cannot pass an unchanged link off as a
// forged one.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    return text.replace(text.find(from), from.size(), to);
}

class SignedLinks : public ::testing::Test {
  protected:
    // A service of its own with `env` added, writing to a database of its own.
    void Start(const std::map<std::string, std::string>& env) {
        if (testsupport::Env("ORVANE_TEST_TLS_DIR").empty() ||
            testsupport::Env("ORVANE_REDIS_ADDR").empty() || !clickConnect::testing::TestAddress()) {
            GTEST_SKIP() << "Redis, ClickHouse or TLS test settings not set (run through scripts/test)";
        }
        // A request of its own: the store keeps every beacon taken for the link lifetime.
        request_ = testsupport::FreshRequestId();
        // Kept without a signature, so that a test can send it bare, or sign it with a key and
        // time of its choice.
        beacon_ = "zoneid=1&bidderid=2&requestid=" + request_ + "&banner_type=banner&won_price=0.5";
        // The process id and the test name keep concurrent runs, and the tests of one run, out of
        // each other's tables; exact row comparisons rely on that.
        db_ = "signed_links_itest_" + std::to_string(::getpid()) + "_" +
              ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_EQ(testsupport::CreateTestDatabase(db_, ORVANE_SCHEMA_SQL), "");
        service_.env["ORVANE_CLICKHOUSE_DATABASE"] = db_;
        // Applied after the database name and before the process starts, so a test's entry wins
        // over a value already in the map.
        for (const auto& [k, v] : env) {
            service_.env[k] = v;
        }
        service_.Start(ORVANE_SSP_BINARY);
        ASSERT_TRUE(service_.WaitReady()) << service_.Stderr();
    }
    void TearDown() override {
        // The service stops before its database is dropped, so that it is not still writing rows
        // there. An empty `db_` means that set-up ended before a name was chosen, and there is
        // nothing to drop.
        service_.Stop();
        if (!db_.empty()) {
            QueryTsv("DROP DATABASE IF EXISTS " + db_);
        }
    }

    // Port 0 stands for the service's public port; Scrape passes the admin port. With no answer
    // the check fails and an empty response (not a null one) is returned, so callers can read its
    // fields.
    testsupport::RawResponse Get(const std::string& target, unsigned short port = 0) {
        auto r = testsupport::Exchange(port ? port : service_.http_port, testsupport::Request("GET", target));
        EXPECT_TRUE(r) << target;
        return r.value_or(testsupport::RawResponse{});
    }

    // Every win row and VAST row, once `wins` and `events` rows are there; then a
    // moment longer, so that a row recorded by mistake would show too.
    std::pair<std::string, std::string> Rows(std::size_t wins, std::size_t events) {
        std::string w;
        std::string v;
        // QueryTsv ends each row with a newline, so counting newlines counts rows.
        const auto lines = [](const std::string& s) {
            return static_cast<std::size_t>(std::count(s.begin(), s.end(), '\n'));
        };
        const auto read = [&] {
            // Sorted, since the tests compare the whole text and rows may be written in any order.
            w = QueryTsv("SELECT bidderid, zoneid, banner_type, won_price, toString(request_id) FROM " + db_ +
                         ".ssp_vx_win_stats ORDER BY won_price");
            v = QueryTsv("SELECT bidderid, zoneid, event FROM " + db_ + ".ssp_vx_vast_stats ORDER BY event");
        };
        // Waits for "at least", not "exactly": a surplus row then shows at once in the caller's
        // comparison of the text, instead of running into the 15 s limit.
        EXPECT_TRUE(WaitFor(
            [&] {
                read();
                return lines(w) >= wins && lines(v) >= events;
            },
            15s));
        std::this_thread::sleep_for(1s);
        // The polling stopped as soon as enough rows were there; this second read is the one that
        // can catch a late row.
        read();
        return {w, v};
    }

    std::map<std::string, double, std::less<>> Scrape() {
        auto r = Get("/metrics", service_.admin_port);
        EXPECT_EQ(r.status, 200);
        return metrics::ParseSamples(r.body);
    }

    // The labels must be in the order the service prints them, because the samples are looked up
    // by this whole text.
    static std::string Refused(const std::string& route, const std::string& reason) {
        return "orvane_links_refused_total{route=\"" + route + "\",reason=\"" + reason + "\"}";
    }

    testsupport::ServiceProcess service_;
    std::string db_;
    std::string request_;
    std::string beacon_;
};

// Sends links that must be refused, then one genuine beacon and one genuine event, and expects
// rows from the last two alone. The replies cannot tell the two groups apart, so the proof lies in
// the tables and the counters.
TEST_F(SignedLinks, ForgedAndExpiredLinksRecordNothing) {
    // With a lifetime of 60 s, a link signed at now - 61 is already expired when sent, while one
    // signed just now has about a minute left for the rest of the test.
    Start({{"ORVANE_LINK_TTL", "60"}});
    const std::int64_t now = testsupport::Now();
    const std::string genuine = SignedEventTarget("/imp_url", beacon_);
    // The "changed" cases start from the genuine link and alter one signed field, keeping its t
    // and sig. `reason` is the metric label under which the refusal must be counted.
    const struct {
        const char* what;
        std::string target;
        const char* reason;
    } beacons[] = {
        {"no signature", "/imp_url?" + beacon_, "unsigned"},
        {"wrong signature",
         "/imp_url?" + beacon_ + "&t=" + std::to_string(now) + "&sig=" + std::string(64, 'a'),
         "bad_signature"},
        {"changed won_price", Replaced(genuine, "won_price=0.5", "won_price=1000"), "bad_signature"},
        {"changed bidderid", Replaced(genuine, "bidderid=2", "bidderid=3"), "bad_signature"},
        {"changed requestid", Replaced(genuine, request_, testsupport::FreshRequestId()),
         "bad_signature"},
        {"signed with another key", SignedEventTarget("/imp_url", beacon_, now, "other-key"),
         "bad_signature"},
        {"expired", SignedEventTarget("/imp_url", beacon_, now - 3600), "expired"},
    };
    // The expected count per series, raised as the links are sent. The beacons above come to one
    // unsigned, five bad_signature and one expired.
    std::map<std::string, int> refused;
    for (const auto& b : beacons) {
        auto r = Get(b.target);
        EXPECT_EQ(r.status, 200) << b.what;  // a page shows no broken image
        EXPECT_EQ(r.body, "") << b.what;
        ++refused[Refused("/imp_url", b.reason)];
    }
    const std::string event = SignedEventTarget("/vast_tracking", "zoneid=1&exchangeid=2&event=start");
    const struct {
        const char* what;
        std::string target;
        const char* reason;
    } events[] = {
        {"no signature", "/vast_tracking?zoneid=1&exchangeid=2&event=complete", "unsigned"},
        {"changed event", Replaced(event, "event=start", "event=complete"), "bad_signature"},
        {"expired", SignedEventTarget("/vast_tracking", "zoneid=1&exchangeid=2&event=complete", now - 61),
         "expired"},
    };
    for (const auto& e : events) {
        auto r = Get(e.target);
        EXPECT_EQ(r.status, 200) << e.what;
        EXPECT_EQ(r.body, "") << e.what;
        ++refused[Refused("/vast_tracking", e.reason)];
    }
    // The relays keep answering 403, now counted by reason too.
    EXPECT_EQ(Get("/win_notice?id=r&bidderid=2&nurl=aHR0cDovLzEyNy4wLjAuMS93").status, 403);
    // The relay's refusal goes into the same tally, which is later compared with the metrics for
    // the three routes.
    ++refused[Refused("/win_notice", "unsigned")];

    // Sent after the forgeries on purpose: "wrong signature" carried the same fields, so if a
    // refused link had been marked as seen, this genuine one would be taken for a repeat and its
    // row would be missing.
    EXPECT_EQ(Get(genuine).status, 200);
    EXPECT_EQ(Get(event).status, 200);
    const auto [wins, vast] = Rows(1, 1);
    // The columns are bidderid, zoneid, banner_type, won_price and request id. A forged price of
    // 1000 taken by mistake would show as a second line.
    EXPECT_EQ(wins, "2\t1\tbanner\t0.5\t" + request_ + "\n");
    EXPECT_EQ(vast, "2\t1\tstart\n");

    const auto samples = Scrape();
    // Nine series, three reasons for each of three routes. `at` throws if one is not exported, so
    // those never raised must still be there as 0; `refused[series]` gives 0 for a pair not
    // tallied, such as /win_notice with "expired".
    for (const std::string route : {"/imp_url", "/vast_tracking", "/win_notice"}) {
        for (const std::string reason : {"unsigned", "bad_signature", "expired"}) {
            const std::string series = Refused(route, reason);
            EXPECT_EQ(samples.at(series), refused[series]) << series;
        }
    }
    EXPECT_EQ(samples.at("orvane_beacons_total"), 1);
    EXPECT_EQ(samples.at("orvane_player_events_total"), 1);
    EXPECT_EQ(samples.at("orvane_links_unsigned_taken_total{route=\"/imp_url\"}"), 0);
    EXPECT_NE(service_.ServiceLog().find("event link refused (bad_signature): /imp_url"), std::string::npos)
        << service_.ServiceLog();
    // The refusals above were logged, so this also checks that a refusal does not bring the
    // signing key into the output or the log.
    for (const std::string& out : {service_.Stdout(), service_.Stderr(), service_.ServiceLog()}) {
        EXPECT_EQ(out.find(testsupport::kTestLinkKey), std::string::npos);
    }
}

// "accept" lets through links that carry no signature; a link whose signature is wrong is still
// refused.
TEST_F(SignedLinks, UnsignedLinksAreTakenOnlyWhileAccepted) {
    Start({{"ORVANE_UNSIGNED_LINKS", "accept"}});
    const std::int64_t now = testsupport::Now();
    // Another impression of the same request: a win of its own.
    EXPECT_EQ(Get("/imp_url?id=2&" + Replaced(beacon_, "won_price=0.5", "won_price=0.25")).status, 200);
    EXPECT_EQ(Get("/vast_tracking?zoneid=1&exchangeid=2&event=midpoint").status, 200);
    // A wrong signature is never taken.
    EXPECT_EQ(
        Get("/imp_url?" + beacon_ + "&t=" + std::to_string(now) + "&sig=" + std::string(64, 'b')).status,
        200);
    // The same fields as the refused link just before, now properly signed: the 0.5 row below
    // comes from this link, and would be missing if the refused one had used up the impression.
    EXPECT_EQ(Get(SignedEventTarget("/imp_url", beacon_)).status, 200);
    const auto [wins, vast] = Rows(2, 1);
    EXPECT_EQ(wins,
              "2\t1\tbanner\t0.25\t" + request_ + "\n2\t1\tbanner\t0.5\t" + request_ + "\n");
    EXPECT_EQ(vast, "2\t1\tmidpoint\n");
    const auto samples = Scrape();
    // Two beacons were recorded, one unsigned (0.25) and one signed (0.5), so this counter is 1
    // while orvane_beacons_total is 2. The unsigned one is not counted as refused as well.
    EXPECT_EQ(samples.at("orvane_links_unsigned_taken_total{route=\"/imp_url\"}"), 1);
    EXPECT_EQ(samples.at("orvane_links_unsigned_taken_total{route=\"/vast_tracking\"}"), 1);
    EXPECT_EQ(samples.at(Refused("/imp_url", "bad_signature")), 1);
    EXPECT_EQ(samples.at(Refused("/imp_url", "unsigned")), 0);
    EXPECT_EQ(samples.at("orvane_beacons_total"), 2);
}

}  // namespace
