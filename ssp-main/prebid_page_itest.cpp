// A publisher's page with Prebid.js and the Orvane adapter (clients/prebid), in headless
// Chromium (tests/browser/prebid_page.mjs), against the running service and stand-in DSPs:
// the banner renders through Prebid.js with our impression beacon and a win row, the video
// unit gets our VAST wrapper and the bidder's document behind it, a DSP slower than Prebid's
// timeout gives no bid and no console error. Beside it, the route's CORS answers and the
// device filled in from the connection, over plain HTTP.

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "ssp/accounts/key_digest.h"
#include "ssp/clickConnect/test_query.h"
#include "ssp/curl/mock_dsp.h"
#include "tests/support/http_client.h"
#include "tests/support/service_process.h"
#include "tests/support/test_database.h"
#include "tests/support/text.h"
#include "tests/support/wait_for.h"

namespace {

namespace json = boost::json;
namespace fs = std::filesystem;
using clickConnect::testing::QueryTsv;
using curl::testing::Received;
using curl::testing::Reply;
using namespace std::chrono_literals;

// Both directories come from macros the build defines, so the test finds the page, its script and
// the Prebid.js build wherever it is run from.
const fs::path kBrowserTests = ORVANE_BROWSER_TESTS;
const fs::path kPrebidBuild = ORVANE_PREBID_BUILD;
// The page gets this value as its timeout, and the slow DSP waits twice as long, 4000 ms, so its
// bid cannot arrive in time.
constexpr int kPrebidTimeout = 2000;  // ms: Prebid's timeout, the request's tmax
// Handed to the service as ORVANE_OPENRTB_TMAX_MARGIN. With the page's 2000 ms the DSPs must see a
// tmax of 1500.
constexpr int kMargin = 500;          // ms: what the route keeps of it
// The keys in plain form, as callers send them in the query string. The accounts file holds only
// their digests.
constexpr const char* kKey = "page-key";
constexpr const char* kOtherKey = "other-key";
constexpr const char* kOtherOrigin = "https://other.example";

// Gives a complete JSON string literal, quotes included and inner ones escaped: a"b becomes
// "a\"b". The ad markup is full of quotes and would otherwise break the hand-built bid response.
std::string JsonText(const std::string& s) { return json::serialize(json::value(s)); }

// Follows object keys down from v and returns null as soon as a step is not an object or lacks the
// key. Array elements cannot be reached this way. A key that holds JSON null still gives a
// non-null pointer. The result points into v, so v must outlive it.
const json::value* At(const json::value& v, std::initializer_list<const char*> path) {
    const json::value* at = &v;
    for (const char* key : path) {
        // Checked before at(), which throws on a missing key: a wrong answer should fail an
        // expectation, not end the test with an exception.
        if (!at->is_object() || !at->as_object().contains(key)) {
            return nullptr;
        }
        at = &at->as_object().at(key);
    }
    return at;
}

// An absent path, a value that is not a string and an empty string all give "". Where absence
// itself matters, ask At for null instead.
std::string Text(const json::value& v, std::initializer_list<const char*> path) {
    const json::value* at = At(v, path);
    return at != nullptr && at->is_string() ? std::string(at->as_string()) : std::string();
}

/// The bidder's video ad: one linear creative whose trackers lead to the stand-in.
std::string BidderVast(const std::string& dsp) {
    // The URLs sit in CDATA sections, so they need no XML escaping. Neither path is a bid path, so
    // Dsp counts a request for either as a tracker.
    return R"(<?xml version="1.0" encoding="UTF-8"?><VAST version="4.1"><Ad id="v1"><InLine>)"
           R"(<AdSystem>Stand-in</AdSystem><AdServingId>s1</AdServingId><AdTitle>Video</AdTitle>)"
           "<Impression><![CDATA[" +
           dsp +
           "/t/video-impression]]></Impression>"
           R"(<Creatives><Creative id="c1"><UniversalAdId idRegistry="ad-id.org">U1</UniversalAdId><Linear>)"
           "<Duration>00:00:03</Duration><MediaFiles>"
           R"(<MediaFile delivery="progressive" type="video/mp4" width="640" height="360">)"
           "<![CDATA[" +
           dsp +
           "/media/prebid-video.mp4]]></MediaFile></MediaFiles></Linear></Creative></Creatives>"
           "</InLine></Ad></VAST>";
}

class PrebidPage : public ::testing::Test {
  protected:
    // Only the browser test asks this. The CORS and device tests speak plain HTTP and run without
    // Chromium or the Prebid.js build.
    static bool BrowserReady() {
        return fs::exists(kBrowserTests / "node_modules/playwright-core") &&
               fs::exists(kPrebidBuild / "prebid-orvane.js") && fs::exists("/usr/bin/chromium");
    }

    static void SetUpTestSuite() {
        if (testsupport::Env("ORVANE_TEST_TLS_DIR").empty() || !clickConnect::testing::TestAddress()) {
            return;
        }
        // The process id keeps runs side by side out of each other's tables. Ids come round again,
        // so a database left under the same name is dropped first.
        db_ = "prebid_page_itest_" + std::to_string(::getpid());
        QueryTsv("DROP DATABASE IF EXISTS " + db_);
        setup_error_ = testsupport::CreateTestDatabase(db_, ORVANE_SCHEMA_SQL);
        if (!setup_error_.empty()) {
            return;
        }
        dsp_ = new curl::testing::MockDspThread(Dsp);
        dsp_url_ = new std::string(dsp_->Url(""));
        site_ = new curl::testing::MockDspThread(Site);
        origin_ = new std::string(site_->Url(""));
        // A browser's Origin header has no trailing slash, and this string is both the account's
        // listed origin and the header the tests send.
        if (origin_->ends_with("/")) {
            origin_->pop_back();
        }
        service_ = new testsupport::ServiceProcess;
        // The ids come back later: the win row names bidder 1, the fast DSP. The two versions
        // differ on purpose, since the consent fields travel in different places in 2.5 and 2.6.
        auto entry = [](int id, const char* ver, const std::string& path) {
            return json::object{{"id", id},
                                {"ver", ver},
                                {"ping_url", *dsp_url_ + path},
                                {"at", 1},
                                {"cur", json::array{"USD"}}};
        };
        // Both accounts may use both DSPs and differ in key and origin, so the CORS cases can pair
        // one account's key with the other's origin.
        auto account = [](const char* seller, const std::string& key, const std::string& origin) {
            return json::object{{"seller_id", seller},
                                {"name", seller},
                                {"domain", std::string(seller) + ".example"},
                                {"seller_type", "PUBLISHER"},
                                {"is_confidential", 0},
                                {"publisher_ids", json::array{std::string("pub-") + seller}},
                                {"dsps", json::array{1, 2}},
                                {"keys", json::array{accounts::KeyDigest(key)}},
                                {"origins", json::array{origin}}};
        };
        const json::object file{{"exchange", json::object{{"domain", "ssp.example"},
                                                          {"contact_email", "ops@ssp.example"},
                                                          {"currency", "USD"}}},
                                {"dsps", json::array{entry(1, "2.5", "/fast"), entry(2, "2.6", "/slow")}},
                                {"accounts", json::array{account("page", kKey, *origin_),
                                                         account("other", kOtherKey, kOtherOrigin)}}};
        const std::string path = service_->workspace + "/accounts.json";
        // The temporary stream is closed at the end of this statement, so the file is complete
        // before the service starts and reads it.
        std::ofstream(path) << json::serialize(file);
        service_->env["ORVANE_ACCOUNTS"] = path;
        // Links the browser can follow: the service's TLS listener on this machine.
        service_->env["ORVANE_PUBLIC_HOST"] = "127.0.0.1:" + std::to_string(service_->https_port);
        service_->env["ORVANE_CLICKHOUSE_DATABASE"] = db_;
        service_->env["ORVANE_OPENRTB_TMAX_MARGIN"] = std::to_string(kMargin);
        // The tests connect from this address, so they count as a trusted proxy and an
        // X-Forwarded-For header they send is followed. The device test relies on it.
        service_->env["ORVANE_TRUSTED_PROXIES"] = "127.0.0.1";
        service_->Start(ORVANE_SSP_BINARY);
        // service_ stays set here, so the tests fail with the service's own error output rather
        // than being skipped.
        if (!service_->WaitReady()) {
            setup_error_ = "service did not start: " + service_->Stderr();
        }
    }
    static void TearDownTestSuite() {
        // The site first: its thread reads the service's port for a page the
        // browser may still be asking for.
        delete site_;
        // The service goes before the DSPs it calls and before its database is dropped. After a
        // set-up that returned early these pointers are null, and deleting null does nothing.
        delete service_;
        delete dsp_;
        // SetUp takes a null service_ as "not started", so the pointer must not keep its old value
        // if the suite is set up again.
        service_ = nullptr;
        dsp_ = nullptr;
        site_ = nullptr;
        if (!db_.empty()) {
            QueryTsv("DROP DATABASE IF EXISTS " + db_);
        }
    }
    void SetUp() override {
        if (service_ == nullptr && setup_error_.empty()) {
            GTEST_SKIP() << "needs scripts/test's servers";
        }
        ASSERT_EQ(setup_error_, "");
    }

    /// The publisher's site: the page, with the route, key and timeout filled in, and the
    /// Prebid.js build.
    static Reply Site(const Received& r) {
        if (r.target == "/page.html") {
            std::string page = testsupport::ReadText(kBrowserTests / "prebid_page.html");
            // The route is on another port than the page. To the browser that is another origin,
            // so the auction call succeeds only if the service's CORS headers are right.
            page = testsupport::ReplaceAll(page, "{{ENDPOINT}}",
                           "https://127.0.0.1:" + std::to_string(service_->https_port) + "/openrtb2/auction");
            page = testsupport::ReplaceAll(page, "{{KEY}}", kKey);
            page = testsupport::ReplaceAll(page, "{{TIMEOUT}}", std::to_string(kPrebidTimeout));
            return {.status = 200, .body = page, .headers = {{"Content-Type", "text/html; charset=utf-8"}}};
        }
        if (r.target == "/prebid-orvane.js") {
            return {.status = 200,
                    .body = testsupport::ReadText(kPrebidBuild / "prebid-orvane.js"),
                    .headers = {{"Content-Type", "text/javascript"}}};
        }
        // Chromium asks for this icon by itself. A 404 would show up as a console error, and the
        // browser test allows none.
        if (r.target == "/favicon.ico") {
            return {.status = 204};
        }
        return {.status = 404};
    }

    /// The stand-in DSPs. "/fast" bids 1.00 on every impression, HTML for a banner and a VAST
    /// document for a video; "/slow" bids 5.00 the same way, but long after Prebid's timeout.
    /// Anything else is a tracker, counted.
    static Reply Dsp(const Received& r) {
        const bool fast = r.target == "/fast";
        if (!fast && r.target != "/slow") {
            // The target is the key, so a test finds the banner's billing call under "/burl"
            // exactly. The lock is needed because this handler and the test run on different
            // threads.
            std::lock_guard lock(mu_);
            ++arrived_[r.target];
            return {.status = 200, .headers = {{"Content-Type", "image/gif"}}};
        }
        boost::system::error_code ec;
        const json::value request = json::parse(r.body, ec);
        {
            // Stored before any reply, and as JSON null if the body did not parse, so a broken
            // request still counts. The lock covers only this step, not the building of the bids.
            std::lock_guard lock(mu_);
            received_[r.target].push_back(ec ? json::value() : request);
        }
        if (ec || !request.is_object() || !request.as_object().contains("imp")) {
            return {.status = 400};
        }
        // Two impressions give two seatbid entries, both with the seat "fast" or "slow" and one
        // bid each. A video's nurl and burl end in "-video", which keeps its calls apart from the
        // banner's in the counts. The slow DSP bids 5 against 1, so it would win if its answer
        // were ever used.
        std::string seats;
        for (const auto& imp : request.at("imp").as_array()) {
            const bool video = imp.as_object().contains("video");
            const std::string adm =
                video
                    ? BidderVast(*dsp_url_)
                    : R"(<div id="creative" style="width:300px;height:250px">the advertiser's banner</div>)";
            // One seat per impression: the auction takes one bid of a seat.
            seats += std::string(seats.empty() ? "" : ",") + R"({"seat":")" + (fast ? "fast" : "slow") +
                     R"(","bid":[{"id":"b-)" + std::string(imp.at("id").as_string()) + R"(","impid":)" +
                     JsonText(std::string(imp.at("id").as_string())) + R"(,"price":)" + (fast ? "1" : "5") +
                     R"(,"adid":"a1","crid":"cr1","cid":"c1",)" + R"("adomain":["advertiser.example"],"w":)" +
                     (video ? "640" : "300") + R"(,"h":)" + (video ? "360" : "250") + R"(,"nurl":")" +
                     *dsp_url_ + "/nurl" + (video ? "-video" : "") + R"(","burl":")" + *dsp_url_ + "/burl" +
                     (video ? "-video" : "") + R"(","adm":)" + JsonText(adm) + "}]}";
        }
        // The response repeats the request's id. The slow answer leaves after 4000 ms, while the
        // browser's auction grants the DSPs 1500.
        return {.status = 200,
                .body = R"({"id":)" + JsonText(Text(request, {"id"})) + R"(,"cur":"USD","seatbid":[)" +
                        seats + "]}",
                .headers = {{"Content-Type", "application/json"}},
                .delay = fast ? 0ms : std::chrono::milliseconds(kPrebidTimeout * 2)};
    }

    // Returns a copy made under the lock, so the caller can read it while more requests arrive. A
    // path nobody called gives an empty list.
    static std::vector<json::value> ReceivedBy(const std::string& path) {
        std::lock_guard lock(mu_);
        return received_[path];
    }
    // Also a copy: looking up a tracker that never came adds a zero to the copy, not to the shared
    // map.
    static std::map<std::string, int> Arrived() {
        std::lock_guard lock(mu_);
        return arrived_;
    }
    // Clears both records together. Without it the exact counts in a test would include the
    // requests of the tests before it.
    static void Forget() {
        std::lock_guard lock(mu_);
        received_.clear();
        arrived_.clear();
    }

    /// A POST of `body` to the route over plain HTTP with `headers` (CRLF-terminated lines).
    static std::optional<testsupport::RawResponse> Post(const std::string& target, const std::string& body,
                                                        const std::string& headers) {
        return testsupport::Exchange(service_->http_port,
                                     testsupport::Request("POST", target, body, "HTTP/1.1", headers));
    }

    // Static, like the records it guards, because the DSP handler is a static function with no
    // fixture object to reach them through.
    static inline std::mutex mu_;
    static inline std::map<std::string, std::vector<json::value>> received_;  // by path; guarded by mu_
    static inline std::map<std::string, int> arrived_;                        // guarded by mu_
    static inline std::string* dsp_url_ = nullptr;
    static inline std::string* origin_ = nullptr;
    static inline std::string db_;
    static inline std::string setup_error_;
    static inline testsupport::ServiceProcess* service_ = nullptr;
    static inline curl::testing::MockDspThread* dsp_ = nullptr;
    static inline curl::testing::MockDspThread* site_ = nullptr;
};

// Carries no device, so any device a DSP sees was added by the service. Less the margin, its tmax
// of 700 leaves the DSPs 200 ms, so the slow one does not hold up the answer.
constexpr const char* kSmallRequest =
    R"({"id":"q1","tmax":700,"imp":[{"id":"1","banner":{"w":300,"h":250}}],"site":{"page":"https://p.example/"}})";

// Sends the requests a browser would send and checks the headers it would judge by. No browser is
// needed, because enforcing CORS is the browser's part and answering is the service's.
TEST_F(PrebidPage, CorsAnswersOnlyTheAccountsOrigins) {
    const std::string listed = *origin_;
    const std::string key = std::string("?key=") + kKey;
    // The key and the origin must belong to the same account: kOtherOrigin is allowed with
    // kOtherKey and refused with kKey, though it is listed in the file both times.
    const struct {
        const char* name;
        std::string method;
        std::string target;
        std::string origin;
        bool allowed;
    } cases[] = {
        {"preflight, listed origin", "OPTIONS", "/openrtb2/auction" + key, listed, true},
        {"preflight, another account's origin", "OPTIONS", "/openrtb2/auction" + key, kOtherOrigin, false},
        {"preflight, unknown origin", "OPTIONS", "/openrtb2/auction" + key, "https://evil.example", false},
        {"preflight without a key (keys required)", "OPTIONS", "/openrtb2/auction", listed, false},
        {"preflight, the other account's key and origin", "OPTIONS",
         std::string("/openrtb2/auction?key=") + kOtherKey, kOtherOrigin, true},
        {"request, listed origin", "POST", "/openrtb2/auction" + key, listed, true},
        {"request, another account's origin", "POST", "/openrtb2/auction" + key, kOtherOrigin, false},
        {"request, unknown origin", "POST", "/openrtb2/auction" + key, "https://evil.example", false},
        {"request, unknown key", "POST", "/openrtb2/auction?key=nope", listed, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string headers = "Origin: " + c.origin + "\r\n";
        // These two headers are what a browser adds to a preflight to announce the method and
        // headers of the call that follows.
        if (c.method == "OPTIONS") {
            headers +=
                "Access-Control-Request-Method: POST\r\nAccess-Control-Request-Headers: content-type\r\n";
        } else {
            // text/plain is one of the content types a page may post without a preflight, so the
            // route has to take JSON sent under it.
            headers += "Content-Type: text/plain\r\n";
        }
        auto r = testsupport::Exchange(
            service_->http_port,
            testsupport::Request(c.method, c.target, c.method == "POST" ? kSmallRequest : "", "HTTP/1.1",
                                 headers));
        ASSERT_TRUE(r);
        // Expected on refusals too: the answer depends on the Origin, and without this header a
        // cache could hand one origin's answer to another.
        EXPECT_EQ(r->Header("vary"), "Origin");
        // A refused preflight also gets 204. The refusal lies in the missing headers, which make
        // the browser stop the call.
        if (c.method == "OPTIONS") {
            EXPECT_EQ(r->status, 204);
        }
        if (c.allowed) {
            // The origin must be named in full. Browsers reject a "*" here when the call carries
            // credentials, which the next header allows.
            EXPECT_EQ(r->Header("access-control-allow-origin"), c.origin);
            EXPECT_EQ(r->Header("access-control-allow-credentials"), "true");
            if (c.method == "OPTIONS") {
                EXPECT_EQ(r->Header("access-control-allow-methods"), "POST");
                EXPECT_NE(r->Header("access-control-allow-headers").find("Content-Type"), std::string::npos);
            } else {
                EXPECT_EQ(r->status, 200) << r->body;
            }
        } else {
            // For a refused origin or key only the absence of these headers is checked. The status
            // of a refused POST is left open.
            for (const char* h : {"access-control-allow-origin", "access-control-allow-credentials",
                                  "access-control-allow-methods", "access-control-allow-headers"}) {
                EXPECT_EQ(r->headers.count(h), 0u) << h;
            }
        }
    }
}

// Posts directly to the route and reads the device out of what the fast DSP was sent, since the
// service's answer does not show it.
TEST_F(PrebidPage, BrowserCallsGetTheDeviceFromTheConnection) {
    const std::string key = std::string("/openrtb2/auction?key=") + kKey;
    const std::string ua = "User-Agent: Mozilla/5.0 (X11; Linux x86_64) TestBrowser/1\r\n";
    const std::string origin = "Origin: " + *origin_ + "\r\n";
    // The ip and ua of a case are what the DSP must receive. Empty strings mean the service must
    // add no device at all.
    const struct {
        const char* name;
        std::string body;
        std::string headers;
        const char* ip;
        const char* ua;
    } cases[] = {
        {"a page's call: the peer and the User-Agent", kSmallRequest, origin + ua, "127.0.0.1",
         "Mozilla/5.0 (X11; Linux x86_64) TestBrowser/1"},
        {"through a trusted proxy: X-Forwarded-For", kSmallRequest,
         origin + ua + "X-Forwarded-For: 198.51.100.7, 127.0.0.1\r\n", "198.51.100.7",
         "Mozilla/5.0 (X11; Linux x86_64) TestBrowser/1"},
        {"the request's own device wins",
         R"({"id":"q2","tmax":700,"imp":[{"id":"1","banner":{"w":300,"h":250}}],)"
         R"("device":{"ua":"page ua","ip":"192.0.2.1"}})",
         origin + ua, "192.0.2.1", "page ua"},
        {"a server's call (no Origin): nothing added", kSmallRequest, ua, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Makes the check for exactly one request below hold for each case on its own.
        Forget();
        auto r = Post(key, c.body, c.headers);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << r->body;
        const auto got = ReceivedBy("/fast");
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(Text(got[0], {"device", "ip"}), c.ip);
        EXPECT_EQ(Text(got[0], {"device", "ua"}), c.ua);
        // Text gives "" for an empty field as well as a missing one, so this makes sure the whole
        // device object is absent.
        if (std::string(c.ip).empty()) {
            EXPECT_EQ(At(got[0], {"device"}), nullptr);
        }
    }
}

// A Node script drives the browser and writes what it saw to a JSON file. The test then compares
// three views of the same auction: the page's, the DSPs' and the database's.
TEST_F(PrebidPage, PrebidAuctionRendersOurBannerAndVideo) {
    if (!BrowserReady()) {
        GTEST_SKIP()
            << "needs chromium, the browser tests' npm packages and the Prebid.js build (clients/prebid)";
    }
    Forget();
    const fs::path dir = testsupport::MakeTempDir("prebid-page");
    const fs::path in = dir / "input.json";
    const fs::path out = dir / "output.json";
    std::ofstream(in) << json::serialize(json::object{{"page", *origin_ + "/page.html"}});
    // The single quotes keep paths with spaces whole in the shell that std::system starts.
    const std::string command = "node '" + (kBrowserTests / "prebid_page.mjs").string() + "' '" +
                                in.string() + "' '" + out.string() + "'";
    // Returns only when the script has ended, so the output file can be read right after it.
    const int status = std::system(command.c_str());
    boost::system::error_code ec;
    const json::value output = json::parse(testsupport::ReadText(out), ec);
    fs::remove_all(dir);
    ASSERT_FALSE(ec) << "no output from the page";
    // Checked after the parse, because the message prints the output. A script ended by a signal
    // has no exit code and counts as -1.
    ASSERT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0) << json::serialize(output);
    const json::value& page = output.at("page");
    EXPECT_EQ(Text(page, {"failure"}), "");

    // No errors in the console, none thrown, no request failed, nothing left the machine.
    for (const auto& m : output.at("console").as_array()) {
        EXPECT_NE(m.at("type").as_string(), "error") << m.at("text").as_string();
    }
    EXPECT_EQ(output.at("errors").as_array().size(), 0u) << json::serialize(output.at("errors"));
    EXPECT_EQ(output.at("failed").as_array().size(), 0u) << json::serialize(output.at("failed"));
    EXPECT_EQ(output.at("refused").as_array().size(), 0u) << json::serialize(output.at("refused"));

    // One bid per unit, the fast DSP's: the slow one's higher bids came after Prebid's timeout.
    const json::value* banner_bids = At(page, {"bids", "banner-slot"});
    const json::value* video_bids = At(page, {"bids", "video-slot"});
    ASSERT_NE(banner_bids, nullptr) << json::serialize(output);
    ASSERT_NE(video_bids, nullptr) << json::serialize(output);
    // Two bids here would mean the slow DSP's answer got through. The price of 1.0 below confirms
    // which bid it was.
    ASSERT_EQ(banner_bids->as_array().size(), 1u) << json::serialize(*banner_bids);
    ASSERT_EQ(video_bids->as_array().size(), 1u) << json::serialize(*video_bids);
    const json::value& banner = banner_bids->as_array()[0];
    const json::value& video = video_bids->as_array()[0];
    EXPECT_EQ(Text(banner, {"bidder"}), "orvane");
    EXPECT_EQ(Text(banner, {"mediaType"}), "banner");
    EXPECT_EQ(banner.at("cpm").to_number<double>(), 1.0);
    EXPECT_EQ(banner.at("width").to_number<int>(), 300);
    EXPECT_EQ(Text(video, {"mediaType"}), "video");
    EXPECT_EQ(video.at("cpm").to_number<double>(), 1.0);
    EXPECT_EQ(page.at("timedOut").as_bool(), false);
    // The two failure events must be absent, while success has to be seen at least once, so an
    // empty event list fails too.
    bool rendered = false;
    for (const auto& e : page.at("events").as_array()) {
        EXPECT_NE(e.at("name").as_string(), "adRenderFailed") << json::serialize(e);
        EXPECT_NE(e.at("name").as_string(), "bidRejected") << json::serialize(e);
        rendered = rendered || e.at("name").as_string() == "adRenderSucceeded";
    }
    EXPECT_TRUE(rendered) << json::serialize(page.at("events"));

    // The banner is in its slot, with our impression beacon, which the page loaded.
    const std::string frame =
        output.at("bannerFrame").is_string() ? std::string(output.at("bannerFrame").as_string()) : "";
    EXPECT_NE(frame.find("the advertiser's banner"), std::string::npos) << frame;
    EXPECT_NE(frame.find("/imp_url?"), std::string::npos) << frame;
    const std::string ours = "https://127.0.0.1:" + std::to_string(service_->https_port) + "/";
    std::map<std::string, int> asked;
    for (const auto& r : output.at("requests").as_array()) {
        const std::string url(r.as_string());
        if (url.starts_with(ours)) {
            // Cuts out the path from its slash up to the query. If ours is 23 characters long,
            // "imp_url?" puts the question mark at index 30, so 30 - 23 + 1 = 8 characters are
            // taken from index 22: "/imp_url". Without a query the rest of the URL is taken.
            ++asked[url.substr(ours.size() - 1, url.find('?') - ours.size() + 1)];
        }
    }
    // One call for two ad units: Prebid.js sends both in a single request, and the DSPs must see
    // both impressions in it.
    EXPECT_EQ(asked["/openrtb2/auction"], 1) << json::serialize(output.at("requests"));
    EXPECT_EQ(asked["/imp_url"], 1);
    // Prebid.js writes the answer's nurl, our win link, as a pixel before the creative. The
    // win link adds the TLS port to the public host, which here names the port already, so
    // the browser cannot follow it in this set-up: it is only looked for.
    EXPECT_NE(Text(banner, {"ad"}).find("/win_notice?"), std::string::npos) << Text(banner, {"ad"});
    EXPECT_EQ(asked["/billing_notice"], 1);
    EXPECT_EQ(asked["/vast_wrapper"], 1);

    // The video's VAST: our wrapper, and behind it the bidder's ad.
    const std::string wrapper = Text(page, {"videoWrapper"});
    EXPECT_NE(wrapper.find("<Wrapper"), std::string::npos) << wrapper;
    EXPECT_NE(wrapper.find(ours + "vast_wrapper?"), std::string::npos) << wrapper;
    EXPECT_EQ(page.at("videoDocumentStatus").to_number<int>(), 200);
    EXPECT_NE(Text(page, {"videoDocument"}).find(*dsp_url_ + "/media/prebid-video.mp4"), std::string::npos)
        << Text(page, {"videoDocument"});

    // What the DSPs received: one request each, Prebid's timeout less our margin, both units,
    // the consent the page's CMP gave, the visitor's address from the connection.
    const auto fast = ReceivedBy("/fast");
    // The slow DSP is listed although its bid came too late, because Dsp stores a request on
    // arrival and delays only the answer.
    const auto slow = ReceivedBy("/slow");
    ASSERT_EQ(fast.size(), 1u);
    ASSERT_EQ(slow.size(), 1u);
    const json::value& request = fast[0];
    // 2000 - 500 = 1500, well below the slow DSP's 4000 ms.
    EXPECT_EQ(request.at("tmax").to_number<int>(), kPrebidTimeout - kMargin);
    ASSERT_EQ(request.at("imp").as_array().size(), 2u);
    EXPECT_EQ(Text(request, {"device", "ip"}), "127.0.0.1");
    EXPECT_NE(Text(request, {"device", "ua"}).find("Chrome"), std::string::npos);
    EXPECT_EQ(Text(request, {"site", "page"}), *origin_ + "/page.html");
    // For the 2.5 DSP the GDPR flag, the consent string and us_privacy sit under ext. Checked for
    // null before its number is read.
    const json::value* gdpr = At(request, {"regs", "ext", "gdpr"});
    ASSERT_NE(gdpr, nullptr) << json::serialize(request);
    EXPECT_EQ(gdpr->to_number<int>(), 1);
    EXPECT_EQ(Text(request, {"user", "ext", "consent"}),
              "CPzHq4APzHq4AAHABBENDYCgAP_AAH_AAAAAJ1NX_H__bX9j-Xr3");
    EXPECT_EQ(Text(request, {"regs", "ext", "us_privacy"}), "1YNN");
    EXPECT_EQ(Text(request, {"regs", "gpp"}), "DBABMA~CPzHq4APzHq4AAHABBENDYCgAP_AAH_AAAAAJ1NX_H__bX9j-Xr3");
    // The 2.6 DSP gets them in their own places.
    EXPECT_EQ(Text(slow[0], {"regs", "us_privacy"}), "1YNN");
    EXPECT_EQ(Text(slow[0], {"user", "consent"}), "CPzHq4APzHq4AAHABBENDYCgAP_AAH_AAAAAJ1NX_H__bX9j-Xr3");

    // The bidder's billing link, relayed once when Prebid.js counted the banner billable; the
    // win row.
    testsupport::WaitFor([&] { return Arrived()["/burl"] >= 1; }, 10s);
    // The wait ends at the first arrival or after 10 s. Comparing for equality afterwards fails on
    // none as well as on a second call, and shows the count.
    EXPECT_EQ(Arrived()["/burl"], 1);
    std::string wins;
    // The row is written some time after the auction, so the query is repeated until it returns
    // anything, for at most 15 s.
    testsupport::WaitFor(
        [&] {
            wins = QueryTsv("SELECT bidderid, banner_type, win_count FROM " + db_ + ".ssp_vx_win_stats");
            return !wins.empty();
        },
        15s);
    // Tab-separated bidder id, type and count: one banner win for DSP 1. The exact match also
    // rules out a row for the slow DSP or the video at the time of that read.
    EXPECT_EQ(wins, "1\tbanner\t1\n");
}

}  // namespace
