// POST "/ssp_request" against the real binary with stand-in bidders on 127.0.0.1.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <regex>
#include <thread>

#include "ssp/clickConnect/test_query.h"
#include "ssp/curl/mock_dsp.h"
#include "ssp/redisClient/redis_client.h"
#include "tests/support/ad_answer.h"
#include "tests/support/http_client.h"
#include "tests/support/service_process.h"

namespace {

namespace asio = boost::asio;
namespace json = boost::json;
using curl::testing::Received;
using curl::testing::Reply;
using testsupport::Exchange;
using namespace std::chrono_literals;

const std::string kLinear =
    "<VAST version=\"4.1\"><Ad id=\"v1\"><InLine><AdSystem>d</AdSystem><Impression>https://dsp/i</Impression>"
    "<Creatives><Creative><Linear><Duration>00:00:10</Duration><MediaFiles><MediaFile type=\"video/mp4\">"
    "https://dsp/v.mp4</MediaFile></MediaFiles></Linear></Creative></Creatives></InLine></Ad></VAST>";
// An overlay wrapped around another tag. CreativeRewriting expects the answer to carry an Ad id
// built from the bid's adid instead of "o1", and the stored overlay to equal this text unchanged.
const std::string kOverlay =
    "<VAST version=\"4.1\"><Ad id=\"o1\"><Wrapper><VASTAdTagURI>https://dsp/o</VASTAdTagURI><Creatives>"
    "<Creative><NonLinearAds><NonLinear></NonLinear></NonLinearAds></Creative></Creatives></Wrapper></Ad></"
    "VAST>";
// No linear and no overlay, so the rewritten markup has no link to a stored document, though one
// is still stored. The placeholder is filled with the bidder's id: 9 in CreativeRewriting.
const std::string kCompanion =
    "<VAST version=\"4.1\"><Ad><InLine><Creatives><Creative><CompanionAds>{ad_network_id}</CompanionAds>"
    "</Creative></Creatives></InLine></Ad></VAST>";
const std::string kNative =
    R"({"native":{"imptrackers":["https://dsp/i?a=1&b=2"],"link":{"url":"https://dsp/c?d={days}"}}})";

// The bid request's impression ids, so that each bid names one of them.
std::vector<std::string> ImpIds(const std::string& body) {
    // A body that does not parse, is no object or has no "imp" gives an empty list. Past that
    // point the shape is taken as given: "imp" must be an array whose entries have a string "id",
    // else Boost.JSON throws.
    std::vector<std::string> ids;
    boost::system::error_code ec;
    auto v = json::parse(body, ec);
    if (!ec && v.is_object() && v.as_object().contains("imp")) {
        for (const auto& imp : v.at("imp").as_array()) {
            ids.emplace_back(imp.at("id").as_string());
        }
    }
    return ids;
}

// Quotes and escapes `s`, so that markup full of quotation marks can be spliced into the
// hand-written JSON of the answers.
std::string JsonText(const std::string& s) { return json::serialize(json::value(s)); }

// Paths: /bid/<price>/<creative>, /echo, /empty, /error (500 with HTML), /slow (600 ms).
// /echo answers as many bidders do, with the bid request's id as its own, and the
// same ad every time, whose media file names the call it answered.
Reply Route(const Received& r) {
    if (r.target == "/echo") {
        // Counts for the life of the process, so no two answers name the same media file: the
        // first call gets call-1.mp4, the next call-2.mp4. Atomic, so that counting holds
        // whichever thread runs the handler.
        static std::atomic<int> calls{0};
        boost::system::error_code ec;
        const auto request = json::parse(r.body, ec);
        // The answer below takes the first impression id without a further check, so a request
        // with none must be turned away here.
        if (ec || !request.is_object() || ImpIds(r.body).empty()) {
            return {.status = 400};
        }
        const std::string media = "https://dsp/call-" + std::to_string(++calls) + ".mp4";
        const std::string linear = std::regex_replace(kLinear, std::regex("https://dsp/v\\.mp4"), media);
        // Everything but the media URL is the same for equal requests: the bid request's own id,
        // the adid and the price. Two auctions can then be told apart only by what the service
        // adds itself.
        return {.status = 200,
                .body = R"({"id":)" + json::serialize(request.at("id")) + R"(,"seatbid":[{"bid":[{"impid":)" +
                        JsonText(ImpIds(r.body)[0]) + R"(,"price":1,"adid":"ad-same","cid":"c1","adm":)" +
                        JsonText(linear) + "}]}]}"};
    }
    if (r.target == "/empty") {
        return {.status = 204};
    }
    if (r.target == "/error") {
        return {.status = 500, .body = "<html><body><h1>500 Internal Server Error</h1></body></html>"};
    }
    if (r.target == "/slow") {
        // The delay is twice the 300 ms tmax that AdRequest sends by default, so the service gives
        // up before this body arrives.
        return {.status = 200, .body = "{}", .delay = 600ms};
    }
    // The first group is the price, pasted as a bare JSON number and into the response id. The
    // second names the creative and must be a key of the map below, since `creatives.at` throws
    // for any other word.
    static const std::regex bid("/bid/([0-9.]+)/(\\w+)");
    std::smatch m;
    if (!std::regex_match(r.target, m, bid)) {
        return {.status = 404};
    }
    const std::map<std::string, std::string> creatives = {{"html", "<div><div>ad {days}</div></div>"},
                                                          {"native", kNative},
                                                          {"linear", kLinear},
                                                          {"overlay", kOverlay},
                                                          {"companion", kCompanion}};
    // One seat per impression: the auction keeps one bid per seat.
    std::string seats;
    // For /bid/2.5/html and impressions "b" and "a" this writes two seatbid entries in that order,
    // each with price 2.5 and adid "ad-html", under the response id "resp-2.5". The tests read the
    // winner off that id.
    for (const auto& imp : ImpIds(r.body)) {
        seats +=
            std::string(seats.empty() ? "" : ",") + R"({"seat":"s1","bid":[{"impid":)" + JsonText(imp) +
            R"(,"price":)" + m[1].str() + R"(,"adid":"ad-)" + m[2].str() + R"(","cid":"c1","adm":)" +
            JsonText(creatives.at(m[2].str())) +
            R"(,"nurl":"https://dsp/win?p=${AUCTION_PRICE}","burl":"https://dsp/bill?p=${AUCTION_PRICE}"}]})";
    }
    return {.status = 200, .body = R"({"id":"resp-)" + m[1].str() + R"(","seatbid":[)" + seats + "]}"};
}

// Stand-in bidders on a thread of their own.
using Bidders = curl::testing::MockDspThread;

// One entry of the request's "dsp" list as raw JSON. The id comes back in the links as bidderid or
// exchangeid, which is how the tests tell which bidder an ad came from. `url` is not escaped, so
// it must hold no quotes.
std::string Dsp(int id, const std::string& url, const std::string& ver = "2.5") {
    return R"({"id":)" + std::to_string(id) + R"(,"ver":")" + ver + R"(","ping_url":")" + url +
           R"(","at":1,"cur":["USD"]})";
}

// `site` and `imps` are pasted in as raw JSON, and an empty `site` leaves the field out
// altogether. The id is "ad-req" in every request, so tests that need to find their own request
// must go by the site or by the id the service makes.
std::string AdRequest(const std::vector<std::string>& dsps, const std::string& site = R"({"id":"101"})",
                      const std::string& imps = R"([{"id":"1","banner":{"w":300,"h":250}}])",
                      int tmax = 300) {
    std::string list;
    for (const auto& d : dsps) {
        list += (list.empty() ? "" : ",") + d;
    }
    std::string body = R"({"id":"ad-req","tmax":)" + std::to_string(tmax) + R"(,"imp":)" + imps;
    if (!site.empty()) {
        body += R"(,"site":)" + site;
    }
    return body + R"(,"dsp":[)" + list + "]}";
}

// One service process and one bidder thread serve the whole suite. Call counts and log lines
// therefore pile up from test to test, and a test that counts either has to compare with a figure
// taken just before its own request.
class AdRequestEndpoint : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Without the variable nothing is started and `service_` stays null, which SetUp takes as
        // the sign to skip.
        if (testsupport::Env("ORVANE_TEST_TLS_DIR").empty()) {
            return;
        }
        service_ = new testsupport::ServiceProcess;
        service_->env["ORVANE_PUBLIC_HOST"] = "ads.test";
        service_->Start(ORVANE_SSP_BINARY);
        ready_ = service_->WaitReady();
        bidders_ = new Bidders(Route);
    }
    static void TearDownTestSuite() {
        delete bidders_;
        delete service_;
        bidders_ = nullptr;
        service_ = nullptr;
    }
    void SetUp() override {
        if (service_ == nullptr) {
            GTEST_SKIP() << "ORVANE_TEST_TLS_DIR not set (run through scripts/test)";
        }
        // Checked for each test, because a fatal failure in SetUp keeps the test body from running
        // against a service that never came up.
        ASSERT_TRUE(ready_) << service_->Stderr();
    }

    // Uses EXPECT, since ASSERT cannot be used in a function that returns a value. A failed
    // exchange yields a default response, and the caller's own checks go on from there.
    static testsupport::RawResponse Post(const std::string& body) {
        auto r = Exchange(service_->http_port, testsupport::Request("POST", "/ssp_request", body));
        EXPECT_TRUE(r);
        return r ? *r : testsupport::RawResponse{};
    }

    // The "ads" object of a 200 answer.
    static json::object Ads(const testsupport::RawResponse& r) { return testsupport::AdsOf(r); }

    static testsupport::ServiceProcess* service_;
    static Bidders* bidders_;
    static bool ready_;
};
testsupport::ServiceProcess* AdRequestEndpoint::service_ = nullptr;
Bidders* AdRequestEndpoint::bidders_ = nullptr;
bool AdRequestEndpoint::ready_ = false;

// The first three bodies fail to decode and share one message. "null" does decode, to a request
// with no fields, so validation answers and names the first one missing; with an id given it moves
// on to tmax. The last case shows that reading stops at the end of the first JSON value.
TEST_F(AdRequestEndpoint, AnswerShapes) {
    const struct {
        const char* name;
        std::string body;
        int status;
        std::string want;
    } cases[] = {
        {"empty body", "", 400, "{\"message\":\"Request Error\"}\n"},
        {"syntax error", "{\"id\":", 400, "{\"message\":\"Request Error\"}\n"},
        {"wrong type", R"({"id":1})", 400, "{\"message\":\"Request Error\"}\n"},
        {"null", "null", 400, "{\"message\":\"CustomRequest: request ID missing\"}\n"},
        {"only an id", R"({"id":"x"})", 400, "{\"message\":\"CustomRequest: tmax missing\"}\n"},
        {"no bidders", AdRequest({}), 200, "{\"ads\":{}}\n"},
        {"extra bytes after the request", AdRequest({}) + "}garbage", 200, "{\"ads\":{}}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = Post(c.body);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, c.want);
        EXPECT_EQ(r.Header("content-type"), "application/json");
    }
    // The path is known but takes only POST, hence 405 and not 404.
    auto get = Exchange(service_->http_port, testsupport::Request("GET", "/ssp_request"));
    ASSERT_TRUE(get);
    EXPECT_EQ(get->status, 405);
}

TEST_F(AdRequestEndpoint, SiteSixCallsNobody) {
    // The three bidders would all answer with a bid, so an empty answer and an unchanged call
    // count can only come from the site id.
    const auto before = bidders_->Calls();
    const auto r = Post(AdRequest({Dsp(1, bidders_->Url("/bid/1/html")), Dsp(2, bidders_->Url("/bid/2/html")),
                                   Dsp(3, bidders_->Url("/bid/3/html"))},
                                  R"({"id":"6"})"));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"ads\":{}}\n");
    EXPECT_EQ(bidders_->Calls(), before);
}

TEST_F(AdRequestEndpoint, WinnersByImpressionInByteOrder) {
    const auto r =
        Post(AdRequest({Dsp(1, bidders_->Url("/bid/1.5/html")), Dsp(2, bidders_->Url("/bid/2.5/html"))}, "",
                       R"([{"id":"b","banner":{}},{"id":"a","banner":{}}])"));
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_LT(r.body.find("\"a\":{"), r.body.find("\"b\":{"));
    EXPECT_NE(r.body.find("\\u003cdiv\\u003e"), std::string::npos);  // HTML-safe escapes
    const auto ads = Ads(r);
    ASSERT_EQ(ads.size(), 2u);
    for (const char* imp : {"a", "b"}) {
        const auto& ad = ads.at(imp).as_object();
        EXPECT_EQ(ad.at("id"), "resp-2.5");
        EXPECT_EQ(ad.at("price"), 2.5);
        EXPECT_FALSE(ad.contains("nurl"));
        // `rfind` with position 0 looks only at the start of the string, which makes it a prefix
        // test. The rest of the link is left open.
        EXPECT_EQ(std::string(ad.at("burl").as_string())
                      .rfind("https://ads.test/billing_notice?id=resp-2.5&bidderid=2&burl=", 0),
                  0u);
        // Two pixels (one per "</div>") and the placeholder filled; no site: zone 0.
        const std::string adm(ad.at("adm").as_string());
        // Each pixel is cut down to a bare tag first, so that the layout can be compared exactly
        // although the links hold a fresh id, time and signature.
        EXPECT_EQ(std::regex_replace(adm, std::regex("<img src=[^ ]+ width='0' height='0'/>"), "<img/>"),
                  "<div><div>ad 30<img/></div><img/></div>");
        EXPECT_NE(
            adm.find(
                "ad 30<img src=https://ads.test/imp_url?bannerid=ad-html&campaignid=c1&zoneid=0&id=resp-2.5"
                "&requestid="),
            std::string::npos)
            << adm;
        // The price in the link is for one impression: the winning 2.5 is per thousand, and 2.5 /
        // 1000 = 0.0025.
        EXPECT_TRUE(std::regex_search(
            adm, std::regex("&bidderid=2&banner_type=banner&won_price=0.0025&t=[0-9]+&sig=[0-9a-f]{64} "
                            "width='0' height='0'/></div>")))
            << adm;
    }
}

TEST_F(AdRequestEndpoint, FailingBidders) {
    const struct {
        const char* name;
        std::vector<std::string> dsps;
        std::chrono::milliseconds min, max;
    } cases[] = {
        {"three time-outs of 300 ms, one after another",
         {Dsp(1, bidders_->Url("/slow")), Dsp(2, bidders_->Url("/slow")), Dsp(3, bidders_->Url("/slow"))},
         850ms,
         1800ms},
        {"500 with HTML and an empty answer",
         {Dsp(1, bidders_->Url("/error")), Dsp(2, bidders_->Url("/empty"))},
         0ms,
         1000ms},
    };
    // Three time-outs of 300 ms in turn take about 900 ms, and 850 leaves a little slack. Calls
    // made side by side would end near 300 ms and fail the lower bound; waiting out all three 600
    // ms delays would pass the upper one of 1800.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto start = std::chrono::steady_clock::now();
        const auto r = Post(AdRequest(c.dsps));
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(r.body, "{\"ads\":{}}\n");
        EXPECT_GE(took, c.min);
        EXPECT_LE(took, c.max);
    }
    // The HTML page was logged as an answer that does not decode.
    bool logged = false;
    // The log comes from another process and may lag behind the answer, so it is read for up to 40
    // x 50 ms = 2 s.
    for (int i = 0; i < 40 && !logged; ++i) {
        logged = service_->ServiceLog().find("Error :") != std::string::npos;
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(logged) << service_->ServiceLog();
}

TEST_F(AdRequestEndpoint, NonNumericSiteIdInLinks) {
    const auto ads = Ads(Post(AdRequest({Dsp(4, bidders_->Url("/bid/1/linear"))}, R"({"id":"12ab"})",
                                        R"([{"id":"1","video":{"mimes":["video/mp4"],"protocols":[2]}}])")));
    ASSERT_EQ(ads.size(), 1u);
    const std::string adm(ads.at("1").at("adm").as_string());
    // The same site id shows up in two ways: the impression link needs a number and falls back to
    // 0, while the tracking link checked below keeps "12ab" as it was sent.
    EXPECT_NE(adm.find("zoneid=0&id=resp-1&requestid="), std::string::npos) << adm;
    EXPECT_NE(adm.find("banner_type=video"), std::string::npos);
    EXPECT_TRUE(std::regex_search(adm, std::regex("/vast_tracking\\?zoneid=12ab&exchangeid=4&ad=[0-9a-f-]+%3A[0-9a-f]{32}&event=start&t=[0-9]+"
                                                  "&sig=[0-9a-f]{64}\\]\\]>")))
        << adm;
}

// Gives nullopt both when no Redis address is set and when the read yields no value, so callers
// check the address first and may then poll. Each call has its own client and loop; `run` returns
// once the coroutine is done, so `f.get()` does not wait.
std::optional<std::string> StoredText(const std::string& key) {
    auto addr = testsupport::Env("ORVANE_REDIS_ADDR");
    if (addr.empty()) {
        return std::nullopt;
    }
    config::ServiceConfig c;
    c.RedisAddr = addr;
    redisClient::RedisClient client(redisClient::SettingsFrom(c));
    asio::io_context ctx;
    auto f = asio::co_spawn(ctx, client.Get(key), asio::use_future);
    ctx.run();
    auto r = f.get();
    return r ? std::optional<std::string>(*r) : std::nullopt;
}

// The store keys the links carry, percent-decoded: only ":" is encoded in them.
std::string LinkKey(std::string text) {
    // The search resumes one past the ":" just written, so nothing is decoded twice:
    // "orvane%3Avast%3Adoc%3A" becomes "orvane:vast:doc:".
    for (auto at = text.find("%3A"); at != std::string::npos; at = text.find("%3A", at + 1)) {
        text.replace(at, 3, ":");
    }
    return text;
}

TEST_F(AdRequestEndpoint, CreativeRewriting) {
    const struct {
        const char* creative;
        std::string adm_starts;
        std::vector<std::string> adm_contains;
        bool document;
        bool overlay;
    } cases[] = {
        {"native",
         "{\"native\":{\"imptrackers\":[\"https://dsp/i?a=1\\u0026b=2\",\"https://ads.test/imp_url?",
         {"\"link\":{\"url\":\"https://dsp/c?d=30\"}"},
         false,
         false},
        {"linear",
         "<VAST version=\"4.1\"><Ad id=\"ad-linear:0.0-0\" >",
         {"<VASTAdTagURI><![CDATA[https://ads.test/vast_wrapper?key=orvane%3Avast%3Adoc%3A",
          "<Tracking event=\"resume\"><![CDATA[https://ads.test/vast_tracking?zoneid=101&exchangeid=9&ad=",
          "%3A", "&event=resume&t=",
          "]]> </Tracking>"},
         true,
         false},
        {"overlay",
         "<VAST version=\"4.1\"><Ad id=\"ad-overlay:0.0-0\" >",
         {"<VASTAdTagURI><![CDATA[https://ads.test/VastWrapper?overlaykey=orvane%3Avast%3Aoverlay%3A",
          "<Creative id=\"ad-overlay\" sequence=\"1\">", "</NonLinearAds>\n\t\t\t</Creative>"},
         true,
         true},
        {"companion",
         "<VAST version=\"4.1\"><Ad><InLine><Creatives><Creative><CompanionAds>9</CompanionAds>",
         {},
         true,
         false},
    };
    // Every stored document's link is written to standard error, also where the
    // creative carries none (a companion-only document).
    const std::regex logged(R"(https://ads\.test/vast_wrapper\?key=(\S+))");
    // Reads the whole of standard error anew and keeps the order of the lines, so the last key is
    // the newest. The text needs a named local, because the regex iterator points into it.
    const auto logged_keys = [&] {
        std::vector<std::string> keys;
        const std::string err = service_->Stderr();
        for (std::sregex_iterator it(err.begin(), err.end(), logged), end; it != end; ++it) {
            keys.push_back(LinkKey((*it)[1].str()));
        }
        return keys;
    };
    // Lines of earlier requests may still be on their way: wait until none arrives.
    const auto settled_keys = [&] {
        // Stops at the first 100 ms in which the number of keys did not grow, or after 20 rounds,
        // about 2 s.
        auto keys = logged_keys();
        for (int i = 0; i < 20; ++i) {
            std::this_thread::sleep_for(100ms);
            auto again = logged_keys();
            if (again.size() == keys.size()) {
                break;
            }
            keys = std::move(again);
        }
        return keys;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.creative);
        const std::size_t keys_before = settled_keys().size();
        const auto ads = Ads(Post(AdRequest({Dsp(9, bidders_->Url(std::string("/bid/1/") + c.creative))})));
        ASSERT_EQ(ads.size(), 1u);
        const std::string adm(ads.at("1").at("adm").as_string());
        EXPECT_EQ(adm.rfind(c.adm_starts, 0), 0u) << adm;
        for (const auto& part : c.adm_contains) {
            EXPECT_NE(adm.find(part), std::string::npos) << part << "\nin\n" << adm;
        }
        std::smatch m;
        std::string request_id;
        if (std::regex_search(adm, m, std::regex("requestid=([0-9a-f-]{36})"))) {
            request_id = m[1].str();
        }
        std::vector<std::string> keys = logged_keys();
        // Waits only where a document is due; for the native creative the count is compared at
        // once.
        for (int i = 0; i < 40 && keys.size() == keys_before && c.document; ++i) {
            std::this_thread::sleep_for(50ms);
            keys = logged_keys();
        }
        ASSERT_EQ(keys.size(), keys_before + (c.document ? 1 : 0)) << service_->Stderr();
        if (!c.document || testsupport::Env("ORVANE_REDIS_ADDR").empty()) {
            continue;
        }
        const std::string key = keys.back();
        EXPECT_TRUE(std::regex_match(key, std::regex("orvane:vast:doc:[0-9a-f-]{36}:[0-9a-f]{32}"))) << key;
        // "orvane:vast:doc:" is 16 characters long and the request id 36, hence the offsets.
        // Markup without a requestid leaves nothing to compare with.
        if (!request_id.empty()) {
            // The run's own request id, the one the impression beacon carries.
            EXPECT_EQ(key.substr(16, 36), request_id);
        }
        // The document store runs beside the answer: give it a moment.
        std::optional<std::string> document;
        for (int i = 0; i < 40 && !document; ++i) {
            document = StoredText(key);
            if (!document) {
                std::this_thread::sleep_for(50ms);
            }
        }
        ASSERT_TRUE(document.has_value()) << key;
        if (std::string(c.creative) == "linear") {
            EXPECT_NE(document->find("\"VAST41\":{"), std::string::npos) << *document;
        }
        std::optional<std::string> overlay;
        // The group ends at the first "]", so the end of the CDATA section stays out of the key.
        if (std::regex_search(adm, m, std::regex(R"(VastWrapper\?overlaykey=([^\]]+)\]\]>)"))) {
            const std::string overlay_key = LinkKey(m[1].str());
            // The same ad's digest under the overlay prefix.
            EXPECT_EQ(overlay_key, "orvane:vast:overlay:" + key.substr(16)) << overlay_key;
            // Read once, without a retry: the check counts on the overlay being stored by the time
            // the document can be read.
            overlay = StoredText(overlay_key);
        }
        EXPECT_EQ(overlay.has_value(), c.overlay);
        if (overlay) {
            // Kept as a JSON string of the bidder's markup.
            EXPECT_EQ(json::parse(*overlay), json::value(kOverlay));
        }
    }
}

// Two publishers' ad requests with the same "id", answered with the same ad: each
// player gets the document of its own auction.
TEST_F(AdRequestEndpoint, ARequestReusingAnothersIdLeavesItsDocumentAlone) {
    const std::string video = R"([{"id":"1","video":{"mimes":["video/mp4"],"protocols":[2]}}])";
    const std::regex link(R"(https://ads\.test(/vast_wrapper\?key=[^\]]+)\]\]>)");
    std::vector<std::string> links;
    for (const char* site : {R"({"id":"201"})", R"({"id":"202"})"}) {
        const auto ads = Ads(Post(AdRequest({Dsp(5, bidders_->Url("/echo"))}, site, video)));
        ASSERT_EQ(ads.size(), 1u);
        const std::string adm(ads.at("1").at("adm").as_string());
        std::smatch m;
        ASSERT_TRUE(std::regex_search(adm, m, link)) << adm;
        links.push_back(m[1].str());
    }
    EXPECT_NE(links[0], links[1]);
    // Each link's document names the call that answered its own request; the first
    // one's store finished before the second request was made.
    std::vector<std::string> media;
    for (const auto& target : links) {
        testsupport::RawResponse doc;
        for (int i = 0; i < 40 && doc.status != 200; ++i) {
            // `value_or(doc)` keeps the previous answer when an exchange fails, and the loop
            // simply tries again.
            doc = Exchange(service_->http_port, testsupport::Request("GET", target)).value_or(doc);
            if (doc.status != 200) {
                std::this_thread::sleep_for(50ms);
            }
        }
        ASSERT_EQ(doc.status, 200) << target;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(doc.body, m, std::regex("https://dsp/call-[0-9]+\\.mp4"))) << doc.body;
        media.push_back(m[0].str());
    }
    EXPECT_NE(media[0], media[1]);
}

TEST_F(AdRequestEndpoint, StatisticsRowsOfTwoBidders) {
    if (!clickConnect::testing::TestAddress()) {
        GTEST_SKIP() << "ORVANE_CLICKHOUSE_ADDR not set";
    }
    // A zone of its own finds this request's rows.
    std::mt19937_64 rng(std::random_device{}());
    // A ten-digit number from 1000000000 to 1999999999, which keeps rows of earlier runs out of
    // the queries below.
    const std::string zone = std::to_string(1'000'000'000 + rng() % 1'000'000'000);
    const auto ads =
        Ads(Post(AdRequest({Dsp(11, bidders_->Url("/bid/1/html")), Dsp(12, bidders_->Url("/bid/2/html"))},
                           R"({"id":")" + zone + R"(","domain":"pub.example"})")));
    ASSERT_EQ(ads.size(), 1u);
    const std::string adm(ads.at("1").at("adm").as_string());
    std::smatch m;
    ASSERT_TRUE(std::regex_search(adm, m, std::regex("requestid=([0-9a-f-]{36})")));
    const std::string request_id = m[1].str();

    // Sorted by bidder, so that the text can be compared as a whole. Bidder 12 wins with 2 against
    // 1, yet both bidders must have a row in both tables, under the request id taken from the
    // winner's markup.
    const std::string requests =
        "SELECT toString(request_id), bidderid, zoneid, banner_type, domain FROM "
        "Orvane.ssp_vx_request_stats WHERE zoneid = " +
        zone + " ORDER BY bidderid FORMAT TSV";
    const std::string responses =
        "SELECT toString(request_id), bidderid, zoneid, banner_type FROM "
        "Orvane.ssp_vx_response_stats WHERE zoneid = " +
        zone + " ORDER BY bidderid FORMAT TSV";
    const std::string want_requests = request_id + "\t11\t" + zone + "\tbanner\tpub.example\n" + request_id +
                                      "\t12\t" + zone + "\tbanner\tpub.example\n";
    const std::string want_responses =
        request_id + "\t11\t" + zone + "\tbanner\n" + request_id + "\t12\t" + zone + "\tbanner\n";
    std::string got_requests, got_responses;
    // The rows arrive some time after the answer, so both tables are asked again for up to 100 x
    // 200 ms = 20 s. Since the whole text must match, a doubled row fails the test just as a
    // missing one does.
    for (int i = 0; i < 100 && (got_requests != want_requests || got_responses != want_responses); ++i) {
        std::this_thread::sleep_for(200ms);
        got_requests = clickConnect::testing::QueryTsv(requests);
        got_responses = clickConnect::testing::QueryTsv(responses);
    }
    EXPECT_EQ(got_requests, want_requests);
    EXPECT_EQ(got_responses, want_responses);
}

}  // namespace
