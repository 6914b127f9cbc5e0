// Who may use the service: the admin listener's token, the accounts file with
// its publisher keys, and its reload on SIGHUP, against the real binary.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "ssp/accounts/key_digest.h"
#include "ssp/clickConnect/test_query.h"
#include "ssp/curl/mock_dsp.h"
#include "ssp/metrics/samples.h"
#include "tests/support/http_client.h"
#include "tests/support/service_process.h"
#include "tests/support/test_database.h"
#include "tests/support/wait_for.h"

namespace {

using curl::testing::Received;
using curl::testing::Reply;
using testsupport::Exchange;
using testsupport::Request;
using testsupport::WaitFor;
using namespace std::chrono_literals;

constexpr const char* kAdminToken = "accounts-itest-admin-token";

// True only when the TLS directory, the Redis address and a ClickHouse test address are all
// present. Every test here checks it before starting a process, and skips when it is false.
bool Configured() {
    return !testsupport::Env("ORVANE_TEST_TLS_DIR").empty() && !testsupport::Env("ORVANE_REDIS_ADDR").empty() &&
           clickConnect::testing::TestAddress();
}

// Returns a whole header line with its CRLF, because the request helper takes extra headers as raw
// text. An empty string therefore means no header at all.
std::string Bearer(const std::string& token) { return "Authorization: Bearer " + token + "\r\n"; }

// ---------------------------------------------------------------------------
// The admin listener with a token.

class AdminToken : public ::testing::Test {
  protected:
    // One database and one service process serve the whole suite. Problems are stored in static
    // members rather than asserted here, and SetUp reports them for each test.
    static void SetUpTestSuite() {
        if (!Configured()) {
            return;
        }
        // The process id keeps runs that share one ClickHouse server apart. The name is set before
        // creation is tried, so the teardown also drops a database whose schema failed halfway.
        db_ = "accounts_itest_" + std::to_string(::getpid());
        if (auto failed = testsupport::CreateTestDatabase(db_, ORVANE_SCHEMA_SQL); !failed.empty()) {
            setup_error_ = "cannot create the test database: " + failed;
            return;
        }
        service_ = new testsupport::ServiceProcess;
        service_->env["ORVANE_CLICKHOUSE_DATABASE"] = db_;
        service_->env["ORVANE_ADMIN_TOKEN"] = kAdminToken;
        service_->Start(ORVANE_SSP_BINARY);
        // Both conditions must hold, and the port is polled only after the service reports ready.
        // The lambda needs no capture since service_ is static.
        ready_ = service_->WaitReady() && WaitFor([] { return testsupport::PortOpen(service_->admin_port); }, 10s);
    }
    static void TearDownTestSuite() {
        // The service object goes before the database it uses. Deleting a null pointer does
        // nothing, which covers skipped runs and a failed database.
        delete service_;
        service_ = nullptr;
        if (!db_.empty()) {
            clickConnect::testing::QueryTsv("DROP DATABASE IF EXISTS " + db_);
        }
    }
    void SetUp() override {
        if (!Configured()) {
            GTEST_SKIP() << "Redis, ClickHouse or TLS test settings not set (run through scripts/test)";
        }
        // This check has to precede the next one: after a failed database creation service_ is
        // still null, and the message of the ready_ assertion would dereference it.
        ASSERT_EQ(setup_error_, "");
        ASSERT_TRUE(ready_) << service_->Stderr();
    }

    static inline testsupport::ServiceProcess* service_ = nullptr;
    static inline bool ready_ = false;
    static inline std::string db_;
    static inline std::string setup_error_;
};

TEST_F(AdminToken, GuardsEveryRouteButHealthAndReadiness) {
    const struct {
        const char* method;
        const char* target;
        // Every status accepted with the right token; a route may have more than one.
        std::vector<int> with_token;
    } routes[] = {
        {"GET", "/metrics", {200}},
        {"GET", "/report?from=2024-03-04&to=2024-03-05", {200}},
        {"GET", "/report.csv?from=2024-03-04&to=2024-03-05", {200}},
        // 409 when the hourly job of this very start is rolling up at that moment
        {"POST", "/rollup", {200, 409}},
    };
    // The suffix case catches a comparison that stops at the token's length, and the Basic case
    // sends the right token under the wrong scheme. With four routes this makes sixteen requests
    // that must be refused.
    const std::map<std::string, std::string> refused_headers = {
        {"no header", ""},
        {"wrong token", Bearer("not-the-token")},
        {"token with a suffix", Bearer(std::string(kAdminToken) + "x")},
        {"another scheme", "Authorization: Basic " + std::string(kAdminToken) + "\r\n"},
    };
    for (const auto& route : routes) {
        SCOPED_TRACE(route.target);
        for (const auto& [name, header] : refused_headers) {
            SCOPED_TRACE(name);
            auto r = Exchange(service_->admin_port, Request(route.method, route.target, {}, "HTTP/1.1", header));
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, 401);
            EXPECT_EQ(r->Header("www-authenticate"), "Bearer");
        }
        auto r = testsupport::ExchangeWithin(service_->admin_port,
                                             Request(route.method, route.target, {}, "HTTP/1.1", Bearer(kAdminToken)),
                                             60s);
        ASSERT_TRUE(r);
        EXPECT_NE(std::find(route.with_token.begin(), route.with_token.end(), r->status), route.with_token.end())
            << r->status << " " << r->body;
    }
    for (const char* open : {"/healthz", "/readyz"}) {
        auto r = Exchange(service_->admin_port, Request("GET", open));
        ASSERT_TRUE(r);
        // Only 401 is ruled out. Whether the service is healthy or ready at this moment is not
        // what this test decides.
        EXPECT_NE(r->status, 401) << open;
    }
    // The token is a secret: none of the three outputs holds it.
    for (const std::string& output : {service_->Stdout(), service_->Stderr(), service_->ServiceLog()}) {
        // Two of the refused headers, the suffixed token and the Basic one, contain the real token
        // too, so logging a refused header would also show up here.
        EXPECT_EQ(output.find(kAdminToken), std::string::npos);
    }
}

// Starts one process per wildcard address without a token and expects each to end by itself with
// status 2, naming both settings involved.
TEST(AdminAddress, BeyondLoopbackWithoutATokenEndsStartUp) {
    if (!Configured()) {
        GTEST_SKIP() << "run through scripts/test";
    }
    for (const std::string host : {"", "0.0.0.0", "[::]"}) {
        SCOPED_TRACE(host);
        testsupport::ServiceProcess service;
        service.env["ORVANE_ADMIN_ADDR"] = host + ":" + std::to_string(service.admin_port);
        service.Start(ORVANE_SSP_BINARY);
        EXPECT_EQ(service.WaitExit(10s), 2);
        EXPECT_NE(service.Stderr().find("ORVANE_ADMIN_ADDR"), std::string::npos) << service.Stderr();
        EXPECT_NE(service.Stderr().find("ORVANE_ADMIN_TOKEN"), std::string::npos) << service.Stderr();
        // The public port must be closed as well: the refusal ends the whole service, not just the
        // admin listener.
        EXPECT_FALSE(testsupport::PortOpen(service.http_port));
    }
    // With a token it serves there.
    testsupport::ServiceProcess service;
    // Same address form as the first refused case, so the token is the only difference between
    // exit and service.
    service.env["ORVANE_ADMIN_ADDR"] = ":" + std::to_string(service.admin_port);
    service.env["ORVANE_ADMIN_TOKEN"] = kAdminToken;
    service.Start(ORVANE_SSP_BINARY);
    ASSERT_TRUE(service.WaitReady()) << service.Stderr();
    EXPECT_TRUE(WaitFor([&] { return testsupport::PortOpen(service.admin_port); }, 10s));
}

// ---------------------------------------------------------------------------
// Publisher keys from the accounts file.

// Every call gets one bid for impression "1".
Reply Bid(const Received&) {
    // The impid matches the single impression of AdRequest, so each accepted request can end with
    // an ad. The argument is ignored.
    return {.status = 200,
            .body = R"({"id":"r","seatbid":[{"seat":"s","bid":[{"impid":"1","price":1.5,"adid":"a","cid":"c",)"
                    R"("adm":"<div>ad</div>"}]}]})"};
}

// Builds an accounts file from pairs of seller id and plain keys. The file carries only digests of
// the keys, while the tests send the keys themselves. Ids are inserted without JSON escaping, so
// they must hold no quotes or backslashes.
std::string AccountsFile(const std::vector<std::pair<std::string, std::vector<std::string>>>& accounts) {
    std::string list;
    for (const auto& [seller, keys] : accounts) {
        std::string digests;
        for (const auto& key : keys) {
            // The opening quote brings a comma along from the second key on: two keys give
            // "d1","d2", and no keys leave an empty array.
            digests += (digests.empty() ? "\"" : ",\"") + accounts::KeyDigest(key) + "\"";
        }
        list += (list.empty() ? "" : ",") + std::string(R"({"seller_id":")") + seller +
                R"(","name":"Seller )" + seller + R"(","domain":")" + seller +
                R"(.example","seller_type":"PUBLISHER","keys":[)" + digests + "]}";
    }
    return R"({"exchange":{"domain":"ssp.example","contact_email":"ops@ssp.example"},"accounts":[)" + list + "]}";
}

// Each test has its own bidder and its own service. SetUp only creates them; the process starts in
// Start, once the test has chosen its accounts.
class PublisherKeys : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!Configured()) {
            GTEST_SKIP() << "run through scripts/test";
        }
        bidder_ = std::make_unique<curl::testing::MockDspThread>(Bid);
        service_ = std::make_unique<testsupport::ServiceProcess>();
        file_ = service_->workspace + "/accounts.json";
    }

    // The file must be in place before the process starts, because a missing one ends start-up.
    // The admin port is awaited too, since Scrape reads the metrics there.
    void Start(const std::string& accounts_text) {
        Write(accounts_text);
        service_->env["ORVANE_ACCOUNTS"] = file_;
        service_->Start(ORVANE_SSP_BINARY);
        ASSERT_TRUE(service_->WaitReady()) << service_->Stderr();
        ASSERT_TRUE(WaitFor([&] { return testsupport::PortOpen(service_->admin_port); }, 10s));
    }
    void Write(const std::string& text) {
        // A new file moved into place, as an operator's editor or tool would leave it.
        std::ofstream(file_ + ".new") << text;
        // The temporary stream above is destroyed at the end of its statement, so the text is
        // flushed and closed before the rename. A rename within one directory replaces the target
        // in one step, so the service reads either the old file or the new one, never half of one.
        ASSERT_EQ(std::rename((file_ + ".new").c_str(), file_.c_str()), 0);
    }
    // Replaces the file, sends SIGHUP and waits for the given line. The service writes that line
    // after it has published or rejected the accounts, so on return the outcome is already in
    // force.
    void Reload(const std::string& text, const std::string& stderr_line) {
        // Standard error keeps the lines of earlier reloads, so finding the line is not enough.
        // For a second bad file the count is already 1, and the wait ends at 2.
        const std::size_t before = Count(service_->Stderr(), stderr_line);
        Write(text);
        ASSERT_EQ(::kill(service_->pid(), SIGHUP), 0);
        ASSERT_TRUE(WaitFor([&] { return Count(service_->Stderr(), stderr_line) > before; }, 10s))
            << service_->Stderr();
    }
    static std::size_t Count(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        // The search resumes one character after each match, so overlapping matches count too.
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            ++n;
        }
        return n;
    }

    // Names the mock bidder as the only DSP, so one accepted request makes one bidder call.
    std::string AdRequest() const {
        return R"({"id":"req","tmax":500,"imp":[{"id":"1","banner":{"w":300,"h":250}}],"site":{"id":"101"},)"
               R"("dsp":[{"id":1,"ver":"2.5","ping_url":")" +
               bidder_->Url("/bid") + R"(","at":1,"cur":["USD"]}]})";
    }
    testsupport::RawResponse Post(const std::string& header) const {
        auto r = Exchange(service_->http_port, Request("POST", "/ssp_request", AdRequest(), "HTTP/1.1", header));
        // A failed exchange becomes a default response, which lets callers, among them the load
        // threads, compare fields without checking for a missing value.
        return r.value_or(testsupport::RawResponse{});
    }
    std::map<std::string, double, std::less<>> Scrape() const {
        auto r = Exchange(service_->admin_port, Request("GET", "/metrics"));
        // A failed scrape yields no samples. Looking one up with [] then gives 0, which fails the
        // comparison with a nonzero count instead of crashing.
        return metrics::ParseSamples(r ? r->body : "");
    }

    std::unique_ptr<curl::testing::MockDspThread> bidder_;
    std::unique_ptr<testsupport::ServiceProcess> service_;
    std::string file_;
};

// Sends nine requests: four with known keys, three counted as missing a key and two with an
// unknown one. The account without keys does not open the route while others have some.
TEST_F(PublisherKeys, OnlyKnownKeysPassAndRefusalsAreCounted) {
    Start(AccountsFile({{"pub-1", {"key-one", "key-one-b"}}, {"pub-2", {"key-two"}}, {"pub-3", {}}}));
    const struct {
        const char* name;
        std::string header;
        int status;
        std::string body;  // checked for refusals
    } cases[] = {
        {"first account's key", Bearer("key-one"), 200, ""},
        {"its second key", Bearer("key-one-b"), 200, ""},
        {"second account's key", Bearer("key-two"), 200, ""},
        {"scheme in lower case", "Authorization: bearer key-two\r\n", 200, ""},
        {"no header", "", 401, "{\"message\":\"API key missing\"}\n"},
        {"empty token", "Authorization: Bearer \r\n", 401, "{\"message\":\"API key missing\"}\n"},
        {"another scheme", "Authorization: Basic a2V5LW9uZQ==\r\n", 401, "{\"message\":\"API key missing\"}\n"},
        {"unknown key", Bearer("key-three"), 401, "{\"message\":\"API key unknown\"}\n"},
        {"a key's digest instead of the key", Bearer(accounts::KeyDigest("key-one")), 401,
         "{\"message\":\"API key unknown\"}\n"},
    };
    // Calls are compared as a difference, so anything the bidder received earlier does not matter.
    const std::size_t calls_before = bidder_->Calls();
    std::size_t passed = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto r = Post(c.header);
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_EQ(r.Header("content-type"), "application/json");
        if (c.status == 200) {
            // The answer is keyed by impression id, so this shows that the ad for impression "1"
            // came back, not just a 200.
            EXPECT_NE(r.body.find("\"1\":{"), std::string::npos) << r.body;
            ++passed;
        } else {
            EXPECT_EQ(r.body, c.body);
            EXPECT_EQ(r.Header("www-authenticate"), "Bearer");
        }
    }
    // A refused request asks no DSP.
    EXPECT_EQ(bidder_->Calls() - calls_before, passed);
    auto samples = Scrape();
    // Missing covers no header, an empty token and the Basic scheme; a wrong scheme counts as no
    // key rather than as an unknown one.
    EXPECT_EQ(samples["orvane_publisher_keys_refused_total{reason=\"missing\"}"], 3);
    // The unknown key and the digest. Refusing the digest means that reading the accounts file
    // does not yield a usable key.
    EXPECT_EQ(samples["orvane_publisher_keys_refused_total{reason=\"unknown\"}"], 2);
    EXPECT_EQ(samples["orvane_ad_requests_total{outcome=\"with_ads\"}"], passed);
    // Keys are secrets: no output holds one.
    for (const std::string& output : {service_->Stdout(), service_->Stderr(), service_->ServiceLog()}) {
        // "key-one" is also the start of "key-one-b", so one search covers both keys of the first
        // account.
        EXPECT_EQ(output.find("key-one"), std::string::npos);
    }
}

// With no key in any account nothing is checked, so even a token that matches nothing is let
// through.
TEST_F(PublisherKeys, WithoutKeysInTheFileTheRouteStaysOpen) {
    Start(AccountsFile({{"pub-1", {}}}));
    EXPECT_EQ(Post("").status, 200);
    EXPECT_EQ(Post(Bearer("anything")).status, 200);
}

TEST_F(PublisherKeys, SighupSwapsTheKeysUnderLoadAndABadFileKeepsThem) {
    Start(AccountsFile({{"pub-1", {"steady", "leaving"}}}));
    // Both keys are tried before the swap; without this the later checks could not show that the
    // reload changed anything.
    ASSERT_EQ(Post(Bearer("joining")).status, 401);
    ASSERT_EQ(Post(Bearer("leaving")).status, 200);

    // Two clients keep posting with the key every file holds while the files change.
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> load;
    for (int i = 0; i < 2; ++i) {
        // The threads use the test's locals by reference and must be joined before it returns.
        // Keep ASSERT_ macros out of the body between here and the join: an early return would
        // destroy running threads and end the process.
        load.emplace_back([&] {
            while (!stop) {
                auto r = Post(Bearer("steady"));
                ++sent;
                if (r.status != 200) {
                    ++failed;
                }
            }
        });
    }
    // One file drops "leaving" and adds "joining" under another account, so both effects are
    // checked after a single reload.
    Reload(AccountsFile({{"pub-1", {"steady"}}, {"pub-2", {"joining"}}}), "accounts reloaded from ");
    EXPECT_EQ(Post(Bearer("joining")).status, 200);
    EXPECT_EQ(Post(Bearer("leaving")).status, 401);

    // A file that does not check keeps the accounts in force, and says why.
    Reload(R"({"exchange":{"domain":"ssp.example"},"accounts":[{"seller_id":"x","seler_type":"BOTH"}]})",
           "accounts not reloaded, the previous ones stay in force: ");
    EXPECT_NE(service_->Stderr().find("accounts[0].seler_type: unknown member"), std::string::npos);
    EXPECT_NE(service_->ServiceLog().find("accounts[0].seler_type: unknown member"), std::string::npos);
    EXPECT_EQ(Post(Bearer("joining")).status, 200);
    // This text fails as JSON, whereas the previous file parsed and failed on its members. Both
    // must leave the accounts untouched.
    Reload("{not json", "accounts not reloaded, the previous ones stay in force: ");
    EXPECT_EQ(Post(Bearer("joining")).status, 200);

    // Asks for more than twenty further requests after the last reload, so the load also covers
    // the state the rejected files left behind.
    const int before = sent;
    EXPECT_TRUE(WaitFor([&] { return sent > before + 20; }, 20s));
    stop = true;
    for (auto& t : load) {
        t.join();
    }
    // Read after the join, when no thread can add to it. A single refused or lost request during
    // the swaps fails the test.
    EXPECT_EQ(failed, 0) << "of " << sent;
    EXPECT_GT(sent, 20);
}

// At start there are no earlier accounts to keep, so a bad file stops the service with status 2,
// unlike on SIGHUP.
TEST(AccountsFile, ABadFileEndsStartUp) {
    if (!Configured()) {
        GTEST_SKIP() << "run through scripts/test";
    }
    const struct {
        const char* name;
        std::string text;  // empty: no file at all
        std::string error;
    } cases[] = {
        {"missing file", "", "cannot be read"},
        {"not JSON", "{", "not JSON"},
        {"unknown member", R"({"exchange":{"domain":"x"},"accounts":[],"dsp":[]})", "dsp: unknown member"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::ServiceProcess service;
        const std::string path = service.workspace + "/accounts.json";
        if (!c.text.empty()) {
            std::ofstream(path) << c.text;
        }
        service.env["ORVANE_ACCOUNTS"] = path;
        service.Start(ORVANE_SSP_BINARY);
        EXPECT_EQ(service.WaitExit(10s), 2);
        // The message carries the setting, then the path, then the reason, which the next check
        // looks for.
        EXPECT_NE(service.Stderr().find("ORVANE_ACCOUNTS: " + path + ": "), std::string::npos) << service.Stderr();
        EXPECT_NE(service.Stderr().find(c.error), std::string::npos) << service.Stderr();
    }
}

}  // namespace
