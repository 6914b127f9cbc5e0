// Selling by the buyers' and publishers' rules, against the real binary: the
// privacy signals each OpenRTB version receives, the supply chain, sellers.json
// and its reload, valid bids only with floors and currencies, and the report in
// the exchange's currency over a day of bids in two currencies.

#include <gtest/gtest.h>
#include <signal.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ssp/clickConnect/test_query.h"
#include "ssp/curl/mock_dsp.h"
#include "ssp/metrics/samples.h"
#include "tests/support/http_client.h"
#include "tests/support/service_process.h"
#include "tests/support/test_database.h"
#include "tests/support/wait_for.h"

namespace {

namespace json = boost::json;
using curl::testing::Received;
using curl::testing::Reply;
using testsupport::Exchange;
using testsupport::Request;
using testsupport::WaitFor;
using namespace std::chrono_literals;

// Starts a fresh service process for each test, posts ad requests to it and checks what comes out:
// the bid requests seen by mock bidders, the answers, the metrics, the ClickHouse rows and the
// report. Settings go into the process's environment and workspace files before it starts; two
// tests rewrite such a file afterwards to check a reload. Each ad request carries its own DSP
// entries, whose URLs lead back to paths of the mock. Counters are compared around a post, and
// rows are polled for, since they may arrive after the answer. Without the TLS, Redis and
// ClickHouse test settings the fixture skips its tests.
bool Configured() {
    return !testsupport::Env("ORVANE_TEST_TLS_DIR").empty() && !testsupport::Env("ORVANE_REDIS_ADDR").empty() &&
           clickConnect::testing::TestAddress();
}

// A stand-in bidder that keeps every bid request and answers each path with the
// body set for it (204 for a path without one).
class Bidders {
  public:
    // The handler captures its own copy of the shared pointer instead of `this`, so it depends on
    // the state alone and not on the Bidders object.
    Bidders()
        : state_(std::make_shared<State>()),
          dsp_([state = state_](const Received& r) {
              std::lock_guard lock(state->mu);
              // Recorded before the lookup, so a request to a path without an answer can still be
              // read through Last. The privacy and supply chain tests depend on this: they set no
              // answers at all.
              state->received.push_back(r);
              // The whole request target is the key, so a query string on the URL would miss the
              // answer and give 204.
              const auto answer = state->answers.find(r.target);
              if (answer == state->answers.end()) {
                  return Reply{.status = 204};
              }
              return Reply{.status = 200, .body = answer->second};
          }) {}

    std::string Url(const std::string& path) const { return dsp_.Url(path); }
    // Replaces any earlier body for the path. Call it before the ad request is posted, because the
    // handler looks the answer up when the bid request arrives.
    void Answer(const std::string& path, std::string body) {
        std::lock_guard lock(state_->mu);
        state_->answers[path] = std::move(body);
    }
    /// The body of the last bid request to `path`, parsed; null when none came.
    json::value Last(const std::string& path) {
        std::lock_guard lock(state_->mu);
        // Newest first, so a path used by several cases gives the request of the latest one.
        for (auto it = state_->received.rbegin(); it != state_->received.rend(); ++it) {
            if (it->target == path) {
                return json::parse(it->body);
            }
        }
        return nullptr;
    }
    // Clears the requests but keeps the answers. After it, Last gives null until a new request
    // comes, so a case cannot pass on the request of the case before it.
    void Forget() {
        std::lock_guard lock(state_->mu);
        state_->received.clear();
    }

  private:
    // Shared by the mock's handler and the test's own calls; `mu` guards both containers.
    struct State {
        std::mutex mu;
        std::vector<Received> received;
        std::map<std::string, std::string> answers;
    };
    // Must stay declared before dsp_: members are initialised in declaration order, and dsp_'s
    // initialiser copies this pointer.
    std::shared_ptr<State> state_;
    curl::testing::MockDspThread dsp_;
};

// Builds one entry of the ad request's "dsp" array. `extra` goes in verbatim before the closing
// brace, so it must be empty or start with a comma: `,"cur":["USD"]` gives
// {"id":1,"ver":"2.5","ping_url":"...","at":1,"cur":["USD"]}. Nothing is escaped.
std::string Dsp(int id, const std::string& ver, const std::string& url, const std::string& extra = "") {
    return R"({"id":)" + std::to_string(id) + R"(,"ver":")" + ver + R"(","ping_url":")" + url +
           R"(","at":1)" + extra + "}";
}

// Follows the keys down through nested objects and gives null as soon as one is missing or its
// parent is not an object. The result points into `v`, so `v` must outlive any use of what it
// points to. A member that is present with a JSON null gives a non-null pointer.
const json::value* Member(const json::value& v, std::initializer_list<const char*> path) {
    const json::value* at = &v;
    for (const char* key : path) {
        if (!at->is_object() || !at->get_object().contains(key)) {
            return nullptr;
        }
        at = &at->get_object().at(key);
    }
    return at;
}

// Serialises, so a JSON string comes back with its quotes: the tid t-1 reads as "t-1" including
// them. That is why comparisons against this text carry escaped quotes.
std::string Text(const json::value* v) { return v == nullptr ? "(absent)" : json::serialize(*v); }

// Gives each test its own service process. The helpers that set environment entries or write the
// first version of a file have to run before Start, as a running process does not see later
// changes to its environment.
class Market : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!Configured()) {
            // The skip returns from SetUp with service_ still null. The test body does not run,
            // but TearDown does, so it has to cope with the null pointer and an empty db_.
            GTEST_SKIP() << "Redis, ClickHouse or TLS test settings not set (run through scripts/test)";
        }
        service_ = std::make_unique<testsupport::ServiceProcess>();
    }
    void TearDown() override {
        // The service object is destroyed first, so the database is dropped only after its
        // destructor has run.
        service_.reset();
        if (!db_.empty()) {
            clickConnect::testing::QueryTsv("DROP DATABASE IF EXISTS " + db_);
        }
    }

    void UseOwnDatabase(const std::string& name) {
        // The process id keeps the databases of concurrent runs apart. The name is stored before
        // the database is created, so TearDown also cleans up after a creation that failed
        // halfway.
        db_ = name + "_" + std::to_string(::getpid());
        ASSERT_EQ(testsupport::CreateTestDatabase(db_, ORVANE_SCHEMA_SQL), "");
        service_->env["ORVANE_CLICKHOUSE_DATABASE"] = db_;
    }
    void WriteFile(const std::string& path, const std::string& text) {
        // Written beside the target and then renamed over it, so a service that reads the file at
        // any moment finds either the old text or the whole new one. The temporary stream closes
        // at the end of this statement, which flushes the text before the rename.
        std::ofstream(path + ".new") << text;
        ASSERT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
    }
    // The service reads its currency rates from a file of its workspace.
    std::string UseRates(const std::string& rates_text) {
        const std::string rates = service_->workspace + "/rates.json";
        WriteFile(rates, rates_text);
        // The path is also returned, so that a test can rewrite the same file while the service
        // runs.
        service_->env["ORVANE_CURRENCY_RATES"] = rates;
        return rates;
    }
    // Starts the service itself, so any other setting must be made before this call. The path
    // stays in accounts_ for a later rewrite and reload.
    void StartWithAccounts(const std::string& accounts_text) {
        accounts_ = service_->workspace + "/accounts.json";
        WriteFile(accounts_, accounts_text);
        service_->env["ORVANE_ACCOUNTS"] = accounts_;
        Start();
    }
    void Start() {
        service_->Start(ORVANE_SSP_BINARY);
        ASSERT_TRUE(service_->WaitReady()) << service_->Stderr();
        // The admin port is waited for separately, because tests scrape the metrics right after
        // the start, some of them before their first ad request.
        ASSERT_TRUE(WaitFor([&] { return testsupport::PortOpen(service_->admin_port); }, 10s));
    }
    // Fails the test without ending it, as a function that returns a value cannot use the ASSERT
    // macros. The caller then gets a JSON null, and reaching into that with at() throws, which
    // ends the test.
    json::value Post(const std::string& body) {
        auto r = Exchange(service_->http_port, Request("POST", "/ssp_request", body));
        EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no answer");
        return r && r->status == 200 ? json::parse(r->body) : json::value();
    }
    std::map<std::string, double, std::less<>> Scrape() const {
        auto r = Exchange(service_->admin_port, Request("GET", "/metrics"));
        return metrics::ParseSamples(r ? r->body : "");
    }
    // A series that is not in the scrape counts as 0, so the growth of a counter can be computed
    // even if it first appears after the request. `series` is the full text with its labels, as in
    // orvane_bids_rejected_total{reason="price"}.
    static double Value(const std::map<std::string, double, std::less<>>& s, const std::string& series) {
        const auto it = s.find(series);
        return it == s.end() ? 0 : it->second;
    }
    std::string Query(const std::string& q) { return clickConnect::testing::QueryTsv(q); }

    // Null when the test was skipped.
    std::unique_ptr<testsupport::ServiceProcess> service_;
    // Empty unless UseOwnDatabase was called; TearDown drops a database only when this is set.
    std::string db_;
    std::string accounts_;
};

// ---------------------------------------------------------------------------
// Privacy signals, as each DSP version receives them.

TEST_F(Market, PrivacySignalsInEachVersionsPlaces) {
    Bidders bidders;
    Start();
    // In 2.5 and 2.2, gdpr and the ccpa string go to regs.ext, the latter as us_privacy; in 2.6
    // both sit directly in regs. For 2.5 the consent is also copied to user.ext, while 2.6 leaves
    // the user as sent. In the third case the publisher's ext already has us_privacy 1YYY, so 2.5
    // keeps that over 1YNN, and 2.6 carries 1YNN in regs next to the untouched 1YYY in regs.ext.
    const struct {
        const char* name;
        std::string regs_user;  // the ad request's members
        // regs and user as received by the 2.5, 2.6 and 2.2 entries (JSON; "" for absent)
        std::string regs25, user25, regs26, user26, regs22;
    } cases[] = {
        {"regs with only gdpr 1", R"("regs":{"gdpr":1})", R"({"ext":{"gdpr":1}})", "", R"({"gdpr":1})", "",
         R"({"ext":{"gdpr":1}})"},
        {"every signal",
         R"("regs":{"coppa":1,"gdpr":1,"ccpa":"1YNN"},"user":{"id":"u1","consent":"CPc0nsent"})",
         R"({"coppa":1,"ext":{"gdpr":1,"us_privacy":"1YNN"}})",
         R"({"id":"u1","consent":"CPc0nsent","ext":{"consent":"CPc0nsent"}})",
         R"({"coppa":1,"gdpr":1,"us_privacy":"1YNN"})", R"({"id":"u1","consent":"CPc0nsent"})",
         R"({"coppa":1,"ext":{"gdpr":1,"us_privacy":"1YNN"}})"},
        {"the publisher's ext members are kept, and win",
         R"("regs":{"gdpr":1,"ccpa":"1YNN","ext":{"gpp":"DBABMA~CPXxRfA","gpp_sid":[2],"us_privacy":"1YYY"}},)"
         R"("user":{"consent":"CPnew","ext":{"eids":[{"source":"id.example"}],"consent":"CPold"}})",
         R"({"ext":{"gpp":"DBABMA~CPXxRfA","gpp_sid":[2],"us_privacy":"1YYY","gdpr":1}})",
         R"({"consent":"CPnew","ext":{"eids":[{"source":"id.example"}],"consent":"CPold"}})",
         R"({"gdpr":1,"us_privacy":"1YNN","ext":{"gpp":"DBABMA~CPXxRfA","gpp_sid":[2],"us_privacy":"1YYY"}})",
         R"({"consent":"CPnew","ext":{"eids":[{"source":"id.example"}],"consent":"CPold"}})",
         R"({"ext":{"gpp":"DBABMA~CPXxRfA","gpp_sid":[2],"us_privacy":"1YYY","gdpr":1}})"},
        {"no signals: nothing added", R"("user":{"id":"u2"})", "", R"({"id":"u2"})", "", R"({"id":"u2"})", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bidders.Forget();
        // One request carries all three entries, so each version is built from the same input.
        // regs_user is spliced between two commas and must hold at least one whole member.
        Post(R"({"id":"privacy","tmax":500,"imp":[{"id":"1","banner":{"w":300,"h":250}}],"site":{"id":"101"},)" +
             c.regs_user + R"(,"dsp":[)" + Dsp(1, "2.5", bidders.Url("/v25")) + "," +
             Dsp(2, "2.6", bidders.Url("/v26")) + "," + Dsp(3, "2.2", bidders.Url("/v22")) + "]}");
        const struct {
            const char* path;
            const char* member;
            const std::string& want;
        } checks[] = {{"/v25", "regs", c.regs25}, {"/v25", "user", c.user25}, {"/v26", "regs", c.regs26},
                      {"/v26", "user", c.user26}, {"/v22", "regs", c.regs22}};
        for (const auto& check : checks) {
            const json::value got = bidders.Last(check.path);
            // Null means the bidder was not called at all, which has to be told apart from a
            // request without the member.
            ASSERT_FALSE(got.is_null()) << check.path;
            const json::value* member = Member(got, {check.member});
            if (check.want.empty()) {
                // The member must be missing altogether; an empty object would fail here.
                EXPECT_EQ(member, nullptr) << check.path << " " << check.member << ": " << Text(member);
            } else {
                ASSERT_NE(member, nullptr) << check.path << " " << check.member;
                // Compared as parsed values, so the order of object members does not matter, while
                // the order inside arrays does.
                EXPECT_EQ(*member, json::parse(check.want)) << check.path << " " << check.member << ": " << Text(member);
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The supply chain and sellers.json.

std::string SellersFile(const std::string& publisher_name) {
    // One account for each seller type. The site's publisher id selects the account through
    // publisher_ids: pub-news leads to seller 1001, pub-resold to 2002 and pub-quiet to 3003. The
    // name goes in unescaped and is the only part that varies, which gives the reload test
    // something to change.
    return R"({"exchange":{"domain":"ssp.example","contact_email":"adops@ssp.example",)"
           R"("identifiers":[{"name":"TAG-ID","value":"28cb65e5bbc0bd5f"}]},)"
           R"("accounts":[{"seller_id":"1001","name":")" +
           publisher_name +
           R"(","domain":"news.example","seller_type":"PUBLISHER","is_confidential":0,"publisher_ids":["pub-news"],"bidfloor":0.2},)"
           R"({"seller_id":"2002","name":"Reseller","seller_type":"INTERMEDIARY","is_confidential":0,"publisher_ids":["pub-resold"]},)"
           R"({"seller_id":"3003","seller_type":"BOTH","is_confidential":1,"publisher_ids":["pub-quiet"]}]})";
}

TEST_F(Market, SupplyChainForEachKindOfSeller) {
    Bidders bidders;
    StartWithAccounts(SellersFile("News"));
    const std::string node = R"({"asi":"ssp.example","sid":")";
    // The node the exchange adds for itself: sid is the seller's id from the accounts, and rid is
    // the id of the ad request.
    auto ours = [&](const char* sid, const char* rid) {
        return node + sid + R"(","rid":")" + rid + R"(","hp":1})";
    };
    // Nodes from earlier sellers. They must arrive unchanged and in this order, with the
    // exchange's own node after them.
    const std::string two_nodes =
        R"({"asi":"origin.example","sid":"o-1","hp":1},{"asi":"reseller.example","sid":"r-7","rid":"up-1","hp":1})";
    // The chain is complete when it starts at the exchange with a PUBLISHER account. An
    // INTERMEDIARY or BOTH account without an incoming chain gives complete 0, and an incoming
    // complete 0 stays 0. A publisher id without an account gives no chain.
    const struct {
        const char* name;
        const char* publisher;  // the site's Inventory publisher id
        std::string chain;      // the ad request's "schain" member ("" for none)
        const char* ver;
        std::string want;  // the chain received; "" for no supply chain at all
    } cases[] = {
        {"publisher, no chain", "pub-news", "", "2.5",
         R"({"complete":1,"nodes":[)" + ours("1001", "sc-1") + R"(],"ver":"1.0"})"},
        {"intermediary, no chain", "pub-resold", "", "2.5",
         R"({"complete":0,"nodes":[)" + ours("2002", "sc-2") + R"(],"ver":"1.0"})"},
        {"intermediary, incomplete chain of two nodes", "pub-resold",
         R"(,"schain":{"ver":"1.0","complete":0,"nodes":[)" + two_nodes + "]}", "2.5",
         R"({"complete":0,"nodes":[)" + two_nodes + "," + ours("2002", "sc-3") + R"(],"ver":"1.0"})"},
        {"publisher, a 2.6 DSP", "pub-news", "", "2.6",
         R"({"complete":1,"nodes":[)" + ours("1001", "sc-4") + R"(],"ver":"1.0"})"},
        {"a confidential seller of both kinds", "pub-quiet", "", "2.5",
         R"({"complete":0,"nodes":[)" + ours("3003", "sc-5") + R"(],"ver":"1.0"})"},
        {"no account: no node", "pub-unknown", "", "2.5", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The ids count up with the cases, and the expected rids above are written out as sc-1,
        // sc-2 and so on. A case inserted in the middle shifts the ones after it.
        const std::string id = "sc-" + std::to_string(++n);
        const double unattributed = Value(Scrape(), "orvane_ad_requests_unattributed_total");
        Post(R"({"id":")" + id + R"(","tmax":500,"imp":[{"id":"1","banner":{"w":300,"h":250}}],)"
             R"("site":{"id":"101","Inventory":{"publisher":{"id":")" + c.publisher + R"("}}})" + c.chain +
             R"(,"dsp":[)" + Dsp(1, c.ver, bidders.Url("/chain"), R"(,"source":{"tid":"t-1"})") + "]}");
        // The bidder is not cleared between cases. A body left over from an earlier case would
        // show up by its rid, which differs for each request.
        const json::value got = bidders.Last("/chain");
        ASSERT_FALSE(got.is_null());
        const bool v26 = std::string(c.ver) == "2.6";
        // 2.6 has the chain at source.schain, 2.5 at source.ext.schain.
        const json::value* chain = v26 ? Member(got, {"source", "schain"}) : Member(got, {"source", "ext", "schain"});
        // The entry brings its own source object; adding the chain must merge into it and keep the
        // tid.
        EXPECT_EQ(Text(Member(got, {"source", "tid"})), "\"t-1\"");
        if (c.want.empty()) {
            EXPECT_EQ(chain, nullptr) << Text(chain);
            EXPECT_EQ(Value(Scrape(), "orvane_ad_requests_unattributed_total"), unattributed + 1);
        } else {
            ASSERT_NE(chain, nullptr) << json::serialize(got);
            EXPECT_EQ(*chain, json::parse(c.want)) << Text(chain);
            // The other version's place must be empty, so the chain is not sent twice: no
            // source.ext for 2.6, no source.schain for 2.5.
            EXPECT_EQ(Member(got, {"source", v26 ? "ext" : "schain"}), nullptr);
            EXPECT_EQ(Value(Scrape(), "orvane_ad_requests_unattributed_total"), unattributed);
        }
    }
}

TEST_F(Market, SellersJsonOnBothPortsFollowsTheReload) {
    StartWithAccounts(SellersFile("News"));
    // Lists of what may be published. The accounts file also holds members that must not get out,
    // such as publisher_ids and bidfloor, and a leaked one fails the check on its key.
    const std::set<std::string> top_level = {"contact_email", "contact_address", "version", "identifiers", "sellers", "ext"};
    const std::set<std::string> seller_fields = {"seller_id", "name", "domain", "seller_type", "is_confidential",
                                                 "is_passthrough", "comment", "ext"};
    // Fetches the document from one of the two ports and checks its form; the callers check the
    // contents. Without an answer it gives a JSON null.
    auto fetch = [&](bool tls) {
        auto r = Exchange(tls ? service_->https_port : service_->http_port, Request("GET", "/sellers.json"), tls);
        EXPECT_TRUE(r);
        if (!r) {
            return json::value();
        }
        EXPECT_EQ(r->status, 200);
        EXPECT_EQ(r->Header("content-type"), "application/json");
        EXPECT_NE(r->Header("cache-control").find("max-age="), std::string::npos) << r->Header("cache-control");
        const json::value doc = json::parse(r->body);
        // Only the members of sellers.json 1.0, with the required ones present.
        for (const auto& m : doc.as_object()) {
            EXPECT_TRUE(top_level.contains(std::string(m.key()))) << m.key();
        }
        EXPECT_EQ(doc.at("version"), "1.0");
        for (const auto& s : doc.at("sellers").as_array()) {
            for (const auto& m : s.as_object()) {
                EXPECT_TRUE(seller_fields.contains(std::string(m.key()))) << m.key();
            }
            EXPECT_TRUE(s.at("seller_id").is_string());
            const auto& type = s.at("seller_type").as_string();
            EXPECT_TRUE(type == "PUBLISHER" || type == "INTERMEDIARY" || type == "BOTH") << type;
            const auto confidential = s.at("is_confidential").as_int64();
            EXPECT_TRUE(confidential == 0 || confidential == 1);
            // The name is there exactly when the seller is not confidential: 3003 must come
            // without one.
            EXPECT_EQ(s.as_object().contains("name"), confidential == 0);
            // A domain is required of open sellers that own inventory. The intermediary 2002 has
            // none in the accounts file and passes.
            if (type != "INTERMEDIARY" && confidential == 0) {
                EXPECT_TRUE(s.as_object().contains("domain"));
            }
        }
        return doc;
    };
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS port" : "plain port");
        const json::value doc = fetch(tls);
        EXPECT_EQ(doc.at("contact_email"), "adops@ssp.example");
        EXPECT_EQ(doc.at("identifiers"), json::parse(R"([{"name":"TAG-ID","value":"28cb65e5bbc0bd5f"}])"));
        // Array equality depends on order, so the sellers must come in the order of the accounts
        // file.
        EXPECT_EQ(doc.at("sellers"),
                  json::parse(R"([{"seller_id":"1001","is_confidential":0,"seller_type":"PUBLISHER","name":"News","domain":"news.example"},)"
                              R"({"seller_id":"2002","is_confidential":0,"seller_type":"INTERMEDIARY","name":"Reseller"},)"
                              R"({"seller_id":"3003","is_confidential":1,"seller_type":"BOTH"}])"));
    }
    // A reload on SIGHUP changes what is published.
    WriteFile(accounts_, SellersFile("News Publishing Group"));
    // The new file has to be in place before the signal, since the signal is what makes the
    // service read it.
    ASSERT_EQ(::kill(service_->pid(), SIGHUP), 0);
    // The signal is handled asynchronously. The log line shows that the new accounts are in force;
    // a fetch before it could still get the old name.
    ASSERT_TRUE(WaitFor([&] { return service_->Stderr().find("accounts reloaded from ") != std::string::npos; }, 10s));
    EXPECT_EQ(fetch(false).at("sellers").at(0).at("name"), "News Publishing Group");
}

TEST_F(Market, WithoutAnAccountsFileNoChainAndNoSellersList) {
    Bidders bidders;
    Start();
    Post(R"({"id":"plain","tmax":500,"imp":[{"id":"1","banner":{"w":300,"h":250}}],)"
         R"("site":{"id":"101","Inventory":{"publisher":{"id":"pub-news"}}},"dsp":[)" +
         Dsp(1, "2.5", bidders.Url("/plain")) + "]}");
    // With no chain to add and no source in the entry, the whole object is left out rather than
    // sent empty.
    EXPECT_EQ(Member(bidders.Last("/plain"), {"source"}), nullptr);
    auto r = Exchange(service_->http_port, Request("GET", "/sellers.json"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    // The counter stays at 0 although pub-news has no account here: with no accounts configured,
    // requests do not count as unattributed.
    EXPECT_EQ(Value(Scrape(), "orvane_ad_requests_unattributed_total"), 0);
}

// ---------------------------------------------------------------------------
// Valid bids only, floors and currencies.

// The bid's adid names the DSP entry it comes from: the answer does not.
std::string BidAnswer(const std::string& cur, double price, const std::string& imp = "1",
                      const std::string& deal = "", int dsp = 0) {
    char text[32];
    // Two decimals for every price, so 2.1 is sent as 2.10 and 1001 as 1001.00. A table price with
    // more decimals would be rounded here and no longer match what the test expects.
    std::snprintf(text, sizeof text, "%.2f", price);
    // An empty `cur` or `deal` leaves the member out instead of sending an empty string.
    return R"({"id":"answer")" + (cur.empty() ? std::string() : R"(,"cur":")" + cur + "\"") +
           R"(,"seatbid":[{"seat":"s","bid":[{"impid":")" + imp + R"(","price":)" + text +
           (deal.empty() ? std::string() : R"(,"dealid":")" + deal + "\"") +
           R"(,"adid":"dsp-)" + std::to_string(dsp) +
           R"(","cid":"c","adm":"<div>ad</div>","lurl":"http://127.0.0.1:9/l?r=${AUCTION_LOSS}"}]}]})";
}

// One USD buys 0.8 EUR: a EUR bid is worth 1.25 times its price in USD. JPY has no rate.
constexpr const char* kRates = R"({"dataAsOf":"2024-03-05","conversions":{"USD":{"EUR":0.8}}})";

TEST_F(Market, OnlyValidBidsWinComparedInTheExchangeCurrency) {
    UseOwnDatabase("market_bids");
    Bidders bidders;
    UseRates(kRates);
    Start();

    struct Offer {
        std::string cur;  // the answer's "cur"
        double price;
        std::string imp = "1";
        std::string deal;
        // JPY is allowed by default although it has no rate, so a JPY bid gets past the currency
        // check and is refused for its missing rate.
        std::string allowed = R"(["USD","EUR","JPY"])";  // the entry's "cur"
    };
    // With 0.8 EUR to the dollar, EUR 1.70 is worth 1.70 / 0.8 = 2.125 USD and beats 2.10, while
    // EUR 1.60 is worth 2.00 and loses. The floor of 2.00 EUR is 2.50 USD: 2.49 is refused and
    // 2.50 wins, as a bid equal to the floor counts. The answer keeps the bidder's own price and
    // currency, so the expected winner is EUR 1.70 and not 2.125.
    const struct {
        const char* name;
        std::string imp;  // the impression's members beyond id and banner
        std::vector<Offer> offers;  // one DSP entry each, ids 1, 2, ...
        int winner;                 // 0: none
        double price;               // the winner's price as answered
        const char* cur;            // its "cur" in the answer ("" when the bidder gave none)
        // A reason that is not listed must not grow. A valid bid that is merely outbid is not a
        // rejection, hence the empty maps in the cases with two good offers.
        std::map<std::string, int> rejected;  // orvane_bids_rejected_total growth by reason
    } cases[] = {
        {"below the floor loses to nothing", R"("bidfloor":1.0)", {{"USD", 0.99}}, 0, 0, "", {{"below_floor", 1}}},
        {"at the floor wins", R"("bidfloor":1.0)", {{"USD", 1.00}}, 1, 1.00, "USD", {}},
        {"below a deal floor", R"("pmp":{"private_auction":1,"deals":[{"id":"d1","bidfloor":2.0}]})",
         {{"USD", 1.90, "1", "d1"}, {"USD", 2.10, "1", "d1"}}, 2, 2.10, "USD", {{"below_deal_floor", 1}}},
        {"price 0 and a negative price", "", {{"USD", 0}, {"USD", -1}, {"USD", 0.10}}, 3, 0.10, "USD",
         {{"price", 2}}},
        {"an impression the request never had", "", {{"USD", 9.0, "7"}, {"USD", 0.5}}, 2, 0.5, "USD",
         {{"impression", 1}}},
        {"a currency the entry does not allow", "",
         {{"EUR", 9.0, "1", "", R"(["USD"])"}, {"USD", 0.5}}, 2, 0.5, "USD", {{"currency", 1}}},
        {"a currency without a rate", "", {{"JPY", 900}, {"USD", 0.5}}, 2, 0.5, "USD", {{"rate", 1}}},
        {"above the highest price (ORVANE_MAX_PRICE, 1000) never wins", "", {{"USD", 1001}, {"USD", 0.5}}, 2, 0.5,
         "USD", {{"price", 1}}},
        {"at the highest price wins", "", {{"USD", 1000}}, 1, 1000, "USD", {}},
        {"EUR 1.70 beats USD 2.10 only after conversion", "", {{"USD", 2.10}, {"EUR", 1.70}}, 2, 1.70, "EUR", {}},
        {"EUR 1.60 does not beat USD 2.10", "", {{"USD", 2.10}, {"EUR", 1.60}}, 1, 2.10, "USD", {}},
        {"an answer without cur is in USD", R"("bidfloor":1.0)", {{"", 1.5, "1", "", R"(["USD"])"}}, 1, 1.5, "", {}},
        {"a EUR floor: 2.00 EUR is 2.50 USD", R"("bidfloor":2.0,"bidfloorcur":"EUR")", {{"USD", 2.49}, {"USD", 2.50}},
         2, 2.50, "USD", {{"below_floor", 1}}},
    };
    int zone = 500;
    std::int64_t rows = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A site id of its own for each case, which ends up as the zoneid of its rows, so they can
        // be counted apart from those of other cases.
        ++zone;
        std::string dsps;
        for (std::size_t i = 0; i < c.offers.size(); ++i) {
            const Offer& o = c.offers[i];
            const std::string path = "/z" + std::to_string(zone) + "-" + std::to_string(i + 1);
            // The same number, i + 1, is the entry's id, the end of its path and the adid in its
            // bid, which is how the winner is recognised below.
            bidders.Answer(path, BidAnswer(o.cur, o.price, o.imp, o.deal, static_cast<int>(i) + 1));
            dsps += (i ? "," : "") + Dsp(static_cast<int>(i) + 1, "2.5", bidders.Url(path), R"(,"cur":)" + o.allowed);
        }
        const auto before = Scrape();
        const json::value answer =
            Post(R"({"id":"bids","tmax":500,"imp":[{"id":"1","banner":{"w":300,"h":250})" +
                 (c.imp.empty() ? "" : "," + c.imp) + R"(}],"site":{"id":")" + std::to_string(zone) +
                 R"("},"dsp":[)" + dsps + "]}");
        // Scraped as soon as the answer is in, so the service must have counted its rejections
        // before it answers.
        const auto after = Scrape();
        // `ads` must be an object even when nobody wins, as as_object throws on anything else. Its
        // keys are impression ids.
        const json::object& ads = answer.at("ads").as_object();
        if (c.winner == 0) {
            EXPECT_TRUE(ads.empty()) << json::serialize(answer);
        } else {
            ASSERT_EQ(ads.size(), 1u) << json::serialize(answer);
            const json::object& ad = ads.at("1").as_object();
            EXPECT_EQ(ad.at("adid").as_string(), "dsp-" + std::to_string(c.winner)) << json::serialize(ad);
            // to_number takes the price whether it was parsed as an integer or as a double.
            EXPECT_DOUBLE_EQ(ad.at("price").to_number<double>(), c.price);
            // If the bidder gave no currency, the answer must not add one, even though the bid was
            // valued in USD.
            if (*c.cur == '\0') {
                EXPECT_FALSE(ad.contains("cur"));
            } else {
                EXPECT_EQ(ad.at("cur"), c.cur);
            }
        }
        // All the reasons are checked in each case, also those no case expects, so a bid refused
        // for the wrong reason is noticed.
        for (const char* reason : {"below_floor", "below_deal_floor", "price", "impression", "deal", "currency", "rate"}) {
            const std::string series = std::string("orvane_bids_rejected_total{reason=\"") + reason + "\"}";
            const auto want = c.rejected.contains(reason) ? c.rejected.at(reason) : 0;
            EXPECT_EQ(Value(after, series) - Value(before, series), want) << reason;
        }
        // Every answer is recorded as a response row, invalid bids or not.
        rows = static_cast<std::int64_t>(c.offers.size());
        const std::string count = "SELECT count() FROM " + db_ + ".ssp_vx_response_stats WHERE zoneid = " +
                                  std::to_string(zone);
        // Rows are written apart from the answer, so the count is polled. It must match exactly,
        // and the newline belongs to the TSV output.
        EXPECT_TRUE(WaitFor([&] { return Query(count) == std::to_string(rows) + "\n"; }, 20s)) << Query(count);
    }
}

TEST_F(Market, TheRatesFileIsReadAgainWhenItChanges) {
    Bidders bidders;
    const std::string rates = UseRates(kRates);
    Start();
    bidders.Answer("/usd", BidAnswer("USD", 2.10, "1", "", 1));
    bidders.Answer("/eur", BidAnswer("EUR", 1.70, "1", "", 2));
    // Sends the same request each time with the same two bids behind it, so a different winner can
    // only come from the rates.
    auto winner = [&] {
        const json::value answer =
            Post(R"({"id":"rates","tmax":500,"imp":[{"id":"1","banner":{"w":300,"h":250}}],"site":{"id":"101"},"dsp":[)" +
                 Dsp(1, "2.5", bidders.Url("/usd")) + "," + Dsp(2, "2.5", bidders.Url("/eur")) + "]}");
        return std::string(answer.at("ads").at("1").at("adid").as_string());
    };
    // Counts occurrences in the error output so far, which lets the waits below ask for exactly
    // one reload line.
    auto lines = [&](const std::string& part) {
        std::size_t n = 0;
        const std::string text = service_->Stderr();
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
            ++n;
        }
        return n;
    };
    EXPECT_EQ(winner(), "dsp-2");  // 1.70 EUR is 2.125 USD
    // One USD now buys 0.9 EUR: 1.70 EUR is 1.89 USD.
    WriteFile(rates, R"({"dataAsOf":"2024-03-06","conversions":{"EUR":{"USD":1.1111111111}}})");
    // The next auction has to wait for this line, or it could still be valued at the old rate. The
    // new file gives the rate as EUR to USD, the reverse of the first one, so both directions must
    // be understood.
    ASSERT_TRUE(WaitFor([&] { return lines("rates reloaded from " + rates) == 1; }, 10s)) << service_->Stderr();
    // 1.70 times 1.1111 is about 1.89, now below 2.10.
    EXPECT_EQ(winner(), "dsp-1");
    // A file that does not read keeps the rates in force, and says why.
    WriteFile(rates, R"({"conversions":{"EUR":{"USD":"1.2"}}})");
    ASSERT_TRUE(WaitFor([&] { return lines("rates not reloaded, the previous ones stay in force") == 1; }, 10s));
    // The reason names the path of the bad value and goes to the service log, not to the error
    // output searched above.
    EXPECT_TRUE(WaitFor(
        [&] { return service_->ServiceLog().find("conversions.EUR.USD: not a number") != std::string::npos; }, 10s))
        << service_->ServiceLog();
    EXPECT_EQ(winner(), "dsp-1");
}

// The report over a day of winners in two currencies: one total in the exchange
// currency, equal to the sum computed here from the answers and the rate.
TEST_F(Market, RollUpAndReportInTheExchangeCurrency) {
    UseOwnDatabase("market_report");
    Bidders bidders;
    UseRates(kRates);
    service_->env["ORVANE_CURRENCY"] = "USD";
    Start();

    // Each win is less than 24 hours old, so the report over the last day takes them all in, and
    // each falls in an hour of its own.
    const struct {
        int hours_ago;
        const char* cur;
        double price;
    } wins[] = {{1, "EUR", 2.00}, {4, "USD", 3.00}, {7, "EUR", 1.20}, {11, "USD", 0.80},
                {15, "EUR", 4.40}, {19, "USD", 2.25}, {22, "EUR", 0.64}};
    double expected = 0;  // won prices per thousand, in USD
    const std::string tables[] = {"ssp_vx_request_stats", "ssp_vx_response_stats", "ssp_vx_win_stats"};
    int n = 0;
    for (const auto& w : wins) {
        SCOPED_TRACE(w.hours_ago);
        // n numbers the path, the DSP entry and the site (700 + n), so each win has its own bidder
        // and zone.
        const std::string path = "/day-" + std::to_string(++n);
        bidders.Answer(path, BidAnswer(w.cur, w.price, "1", "", n));
        const json::value answer =
            Post(R"({"id":"day","tmax":500,"imp":[{"id":"1","banner":{"w":300,"h":250}}],"site":{"id":")" +
                 std::to_string(700 + n) + R"("},"dsp":[)" + Dsp(n, "2.5", bidders.Url(path), R"(,"cur":["USD","EUR"])") +
                 "]}");
        const std::string adm(answer.at("ads").at("1").at("adm").as_string());
        // A price is per thousand impressions and each win has one impression, so EUR 2.00 adds
        // 2.50 / 1000 = 0.0025. The seven wins are worth 16.35 USD per thousand, which makes the
        // expected total 0.016350.
        expected += (std::string(w.cur) == "EUR" ? w.price / 0.8 : w.price) / 1000;
        // The publisher's page loads the impression pixel: a win row.
        const auto from = adm.find("/imp_url?");
        ASSERT_NE(from, std::string::npos) << adm;
        // Cuts the beacon out of the markup from its path up to the next space. The host is not
        // needed, as the request goes straight to the service's port.
        const std::string beacon = adm.substr(from, adm.find(' ', from) - from);
        auto r = Exchange(service_->http_port, Request("GET", beacon));
        ASSERT_TRUE(r && r->status == 200);
        // Once the three rows are in, they move back to the hour of this win: copied
        // with the earlier time, then the originals deleted.
        const std::string zone = std::to_string(700 + n);
        // Tells originals from copies. The smallest shift is one hour, so a copy falls outside the
        // last 1800 seconds and neither the count nor the delete below touches it.
        const std::string recent = " WHERE zoneid = " + zone + " AND datatime > now() - 1800";
        for (const auto& t : tables) {
            const std::string table = db_ + "." + t;
            // The row must have arrived before it is copied; an INSERT run too early would copy
            // nothing and the win would be lost from the report.
            ASSERT_TRUE(WaitFor([&] { return Query("SELECT count() FROM " + table + recent) == "1\n"; }, 20s)) << t;
            std::string columns;
            // The columns come from the table itself, one per line with the name before the first
            // tab, so the copy follows the schema. The SELECT has to keep this order because the
            // INSERT matches columns by position.
            std::stringstream described(Query("DESCRIBE TABLE " + table));
            for (std::string line; std::getline(described, line);) {
                const std::string name = line.substr(0, line.find('\t'));
                columns += (columns.empty() ? "" : ",") +
                           // By position, without an alias: an alias named datatime would be
                           // what the WHERE below reads.
                           (name == "datatime" ? "toDateTime(datatime - " + std::to_string(3600 * w.hours_ago) + ")"
                                               : name);
            }
            ASSERT_EQ(Query("INSERT INTO " + table + " SELECT " + columns + " FROM " + table + recent), "");
            // ClickHouse runs this delete as a mutation in the background by default, so the
            // statement can return while the row is still there. Hence the wait for a count of 0,
            // without which the roll-up could take in both the original and its copy.
            ASSERT_EQ(Query("ALTER TABLE " + table + " DELETE" + recent), "");
            ASSERT_TRUE(WaitFor([&] { return Query("SELECT count() FROM " + table + recent) == "0\n"; }, 20s)) << t;
        }
    }
    auto rolled = testsupport::ExchangeWithin(service_->admin_port, Request("POST", "/rollup"), 120s);
    ASSERT_TRUE(rolled);
    // 409 is accepted as well; what shows that the rows were taken is the wait below for an empty
    // win table.
    ASSERT_TRUE(rolled->status == 200 || rolled->status == 409) << rolled->body;
    // Every raw row was folded in (the start-up run may have taken some first).
    ASSERT_TRUE(WaitFor([&] { return Query("SELECT count() FROM " + db_ + ".ssp_vx_win_stats") == "0\n"; }, 60s));

    char want[32];
    // Six decimals, the form in which the page writes the total: 0.016350.
    std::snprintf(want, sizeof want, "%.6f", expected);
    // The page over the last day: its revenue tile, named in the exchange's currency.
    auto page = testsupport::ExchangeWithin(service_->admin_port, Request("GET", "/report"), 60s);
    ASSERT_TRUE(page && page->status == 200);
    // The closing quote is part of the search, so a longer number that merely starts with the same
    // digits does not match.
    EXPECT_NE(page->body.find(std::string("id=\"total-revenue\" data-value=\"") + want + "\""), std::string::npos)
        << want << "\nroll-up: " << rolled->status << " " << rolled->body
        << "\nreport rows:\n" << Query("SELECT time, bidderid, zoneid, won_p FROM " + db_ + ".ssp_vx_hourly_table")
        << "\nstandard output:\n" << service_->Stdout().substr(service_->Stdout().size() > 3000 ? service_->Stdout().size() - 3000 : 0);
    EXPECT_NE(page->body.find("Revenue (USD)"), std::string::npos);
    // The CSV's revenue column names the currency and sums to the same.
    auto csv = testsupport::ExchangeWithin(service_->admin_port, Request("GET", "/report.csv"), 60s);
    ASSERT_TRUE(csv && csv->status == 200);
    // rfind with position 0 tests for a prefix. The line end is included, so an extra column after
    // the revenue would fail.
    EXPECT_EQ(csv->body.rfind("hour,bidderid,zoneid,banner_type,requests,responses,wins,impressions,revenue_USD\r\n", 0),
              0u);
    double sum = 0;
    std::size_t lines = 0;
    // Starts just behind the header line and moves past one CRLF per turn.
    for (std::size_t at = csv->body.find("\r\n") + 2; at < csv->body.size();) {
        const std::size_t end = csv->body.find("\r\n", at);
        const std::string line = csv->body.substr(at, end - at);
        // The revenue is the last column, so the text after the last comma is the number.
        sum += std::stod(line.substr(line.rfind(',') + 1));
        ++lines;
        at = end + 2;
    }
    // Each win differs in bidder, zone and hour, so none are merged and the report has one line
    // per win.
    EXPECT_EQ(lines, std::size(wins));
    // The tolerance allows for rounding in the floating-point sums but is far finer than the six
    // decimals compared on the page.
    EXPECT_NEAR(sum, expected, 1e-9);
}

}  // namespace
