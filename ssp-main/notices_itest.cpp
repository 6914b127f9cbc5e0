// The notice and VAST routes on the real binary, with Redis, ClickHouse (a database
// of this test's own) and a stand-in bidder for the relays.

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <thread>

#include "tests/support/test_database.h"
#include "ssp/ad/link_text.h"
#include "ssp/ad/links.h"
#include "ssp/ad/run_values.h"
#include "ssp/ad/store_keys.h"
#include "ssp/blowfishClient/blowfish.h"
#include "ssp/clickConnect/test_query.h"
#include "ssp/curl/mock_dsp.h"
#include "ssp/metrics/samples.h"
#include "ssp/redisClient/redis_client.h"
#include "ssp/vastxml/inspect.h"
#include "ssp/vastxmlstructs/vast_json.h"
#include "ssp/vastxmlstructs/vast_xml_writer.h"
#include "tests/support/http_client.h"
#include "tests/support/service_process.h"
#include "tests/support/signed_links.h"

namespace {

namespace asio = boost::asio;
using clickConnect::testing::QueryTsv;
using testsupport::Exchange;
using testsupport::Request;
using testsupport::ServiceProcess;
using namespace std::chrono_literals;

// The links the tests sign, the HMAC in SignedTarget and the ORVANE_LINK_KEY given to both
// fixtures' services all use this one value. If one of them differed, each relay case expecting
// 200 would get 403.
constexpr const char* kLinkKey = "test-link-key";
// The host part of links made from these settings does not matter here: PathAndQuery cuts it off,
// and Get sends the rest to the port the service really listens on.
const ad::LinkSettings kLinks{"127.0.0.1", 8979, kLinkKey};

std::string PathAndQuery(const std::string& link) { return link.substr(link.find('/', 8)); }

// A relay link whose query is taken as given, signed the way the service signs.
std::string SignedTarget(const std::string& path, const std::string& query) {
    // The path is part of the signed data, so a signature made for one route does not fit another.
    // The "sig" parameter is appended after signing and is not covered by it.
    const std::string data = path + "?" + query;
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), kLinkKey, static_cast<int>(std::strlen(kLinkKey)),
         reinterpret_cast<const unsigned char*>(data.data()), data.size(), mac, &len);
    // The MAC is raw binary that may hold zero bytes, so its length comes from `len`, not from a
    // terminator.
    return data + "&sig=" + blowfishClient::ToHex(std::string_view(reinterpret_cast<const char*>(mac), len));
}

// The tampered case in Relays searches the link for "bidderid=7". With another Bidderid here that
// search fails and replace throws.
customapi::CustomResponse Winner() {
    customapi::CustomResponse w;
    w.ID = "resp-1";
    w.Bidderid = 7;
    return w;
}

// Counts overlapping matches, since the search resumes one character after the last hit: "aa"
// occurs twice in "aaa".
std::size_t Count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

// Polls `done` every 50 ms and returns false once the limit has passed. The condition is tested
// before the clock, so it runs at least once, and it may run many times: whatever it assigns must
// be overwritten on each call, not accumulated.
template <class F>
bool WaitFor(F done, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// One service, one bidder and one database serve the whole suite, so output, log and received
// targets pile up across tests. A test that needs only its own share notes the size beforehand and
// looks at what came after.
class Notices : public ::testing::Test {
  protected:
    // The service writes its diagnostics from a thread of their own: a line
    // shows up in the file shortly after the answer, not with it.
    static bool PrintedOnStdout(const std::string& text) {
        // Searches everything printed since the service started, so a line from an earlier request
        // satisfies it too. Texts passed in should be specific enough for the request meant.
        return WaitFor([&] { return service_->Stdout().find(text) != std::string::npos; });
    }
    static bool PrintedOnStderr(const std::string& text) {
        return WaitFor([&] { return service_->Stderr().find(text) != std::string::npos; });
    }

    // Leaves service_ null in two cases: when settings are missing, which SetUp turns into a skip,
    // and when the database cannot be created, which setup_error_ turns into a failure.
    static void SetUpTestSuite() {
        if (testsupport::Env("ORVANE_TEST_TLS_DIR").empty() ||
            testsupport::Env("ORVANE_REDIS_ADDR").empty() || !clickConnect::testing::TestAddress()) {
            return;
        }
        // The process id keeps concurrent runs on the same ClickHouse server out of each other's
        // tables.
        db_ = "notices_itest_" + std::to_string(::getpid());
        if (auto failed = testsupport::CreateTestDatabase(db_, ORVANE_SCHEMA_SQL); !failed.empty()) {
            setup_error_ = "cannot create the test database: " + failed;
            return;
        }
        // io_context::run returns as soon as the context has no work, so the bidder is set up on
        // it before the thread begins to run it.
        bidder_io_ = new asio::io_context;
        bidder_ = new curl::testing::MockDsp(*bidder_io_, curl::testing::StandardRoute);
        bidder_thread_ = new std::thread([] { bidder_io_->run(); });

        service_ = new ServiceProcess;
        // The service must write to the database created above, because the beacon test reads its
        // rows back from there. The environment is filled in before Start, as a process receives
        // it when it is launched.
        service_->env["ORVANE_CLICKHOUSE_DATABASE"] = db_;
        service_->env["ORVANE_LINK_KEY"] = kLinkKey;
        service_->Start(ORVANE_SSP_BINARY);
        ready_ = service_->WaitReady();
    }
    // Runs after an incomplete setup as well: deleting a null service does nothing, and a null
    // bidder_io_ means there is neither a thread to join nor a created database to drop.
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
        if (bidder_io_ != nullptr) {
            // The thread is stopped and joined before anything it uses is deleted, and the bidder
            // goes before the context it was built on.
            bidder_io_->stop();
            bidder_thread_->join();
            delete bidder_thread_;
            delete bidder_;
            delete bidder_io_;
            QueryTsv("DROP DATABASE IF EXISTS " + db_);
        }
    }
    void SetUp() override {
        // Checked ahead of service_, which is null after a failed database creation too. In the
        // other order that failure would pass as a skip.
        ASSERT_EQ(setup_error_, "");
        if (service_ == nullptr) {
            GTEST_SKIP() << "Redis, ClickHouse or TLS test settings not set (run through scripts/test)";
        }
        ASSERT_TRUE(ready_) << service_->Stderr();
    }

    // A failed exchange is recorded as a test failure and yields an empty response, so callers can
    // go on reading it. ASSERT_TRUE is not possible here, because it needs a function returning
    // void.
    static testsupport::RawResponse Get(const std::string& target, const std::string& headers = {}) {
        auto r = Exchange(service_->http_port, Request("GET", target, {}, "HTTP/1.1", headers));
        EXPECT_TRUE(r) << target;
        return r.value_or(testsupport::RawResponse{});
    }

    // Targets the stand-in bidder has received so far.
    static std::vector<std::string> BidderTargets() {
        // The list is read on the bidder's own thread, the only one running bidder_io_, so it
        // cannot change during the copy. The caller blocks on the future, which would not complete
        // if that thread were not running.
        auto f = asio::post(*bidder_io_, asio::use_future([] {
            std::vector<std::string> out;
            for (const auto& r : bidder_->received()) {
                out.push_back(r.target);
            }
            return out;
        }));
        return f.get();
    }

    // Null pointers here mean that the suite was not set up; SetUp and TearDownTestSuite both
    // decide by that.
    static ServiceProcess* service_;
    static bool ready_;
    static std::string db_;
    static std::string setup_error_;
    static asio::io_context* bidder_io_;
    static curl::testing::MockDsp* bidder_;
    static std::thread* bidder_thread_;
};
ServiceProcess* Notices::service_ = nullptr;
bool Notices::ready_ = false;
std::string Notices::db_;
std::string Notices::setup_error_;
asio::io_context* Notices::bidder_io_ = nullptr;
curl::testing::MockDsp* Notices::bidder_ = nullptr;
std::thread* Notices::bidder_thread_ = nullptr;

TEST_F(Notices, Relays) {
    // A URL whose Base64 holds "+": "~" as the third byte of a group gives it.
    std::string plus_path;
    // The low six bits of "~" (0x7E) are 111110, or 62, which is "+" in standard Base64. Three
    // tildes in a row cover every position of a three-byte group, so one of them falls on the
    // third.
    for (std::string pad; pad.size() < 3; pad += "a") {
        const std::string candidate = "/ok?x=" + pad + "~~~";
        if (ad::Base64Encode(bidder_->Url(candidate)).find('+') != std::string::npos) {
            plus_path = candidate;
            break;
        }
    }
    ASSERT_FALSE(plus_path.empty());

    // Only a link whose signature does not fit is answered with 403. A correctly signed link with
    // an unusable URL still gets 200 and an empty body, and its failure shows only as one error
    // line in the log.
    const struct {
        std::string name;
        std::string target;
        int status;
        std::string bidder_gets;  // empty: nothing may reach the bidder
        std::size_t error_lines;  // "Error : " lines in the service log
        // Lines holding "relay link refused". Together with error_lines this is the exact number
        // of lines a case may add to the log.
        std::size_t refused_lines;
    } cases[] = {
        {"win", PathAndQuery(ad::WinLink(kLinks, Winner(), bidder_->Url("/ok"))), 200, "/ok", 0, 0},
        {"billing with + in its Base64",
         PathAndQuery(ad::BillingLink(kLinks, Winner(), bidder_->Url(plus_path))), 200, plus_path, 0, 0},
        {"loss", PathAndQuery(ad::LossLink(kLinks, "resp-9", 3, bidder_->Url("/ok?l=1"))), 200, "/ok?l=1", 0,
         0},
        {"bidder answers 500", PathAndQuery(ad::BillingLink(kLinks, Winner(), bidder_->Url("/error"))), 200,
         "/error", 0, 0},
        {"redirect followed", PathAndQuery(ad::BillingLink(kLinks, Winner(), bidder_->Url("/redirect"))), 200,
         "/ok", 0, 0},
        {"invalid Base64", SignedTarget("/billing_notice", "id=1&bidderid=2&burl=aGk!"), 200, "", 1, 0},
        {"blank in Base64", SignedTarget("/billing_notice", "id=1&bidderid=2&burl=aG+k"), 200, "", 1, 0},
        {"win without nurl", SignedTarget("/win_notice", "id=1&bidderid=2"), 200, "", 1, 0},
        {"loss without lurl", PathAndQuery(ad::LossLink(kLinks, "resp-9", 3, "")), 200, "", 1, 0},
        {"file scheme", PathAndQuery(ad::WinLink(kLinks, Winner(), "file:///etc/passwd")), 200, "", 1, 0},
        {"unsigned",
         "/win_notice?id=1&bidderid=2&nurl=" + ad::PercentEncode(ad::Base64Encode(bidder_->Url("/ok"))), 403,
         "", 0, 1},
        {"tampered",
         [] {
             // The bidder id is changed after signing, with the same length and the old "sig" left
             // in place, so only the comparison of signatures can tell.
             auto t = PathAndQuery(ad::WinLink(kLinks, Winner(), "http://127.0.0.1:1/a"));
             t.replace(t.find("bidderid=7"), 10, "bidderid=8");
             return t;
         }(),
         403, "", 0, 1},
        {"signature of another route",
         [] {
             // Query and signature stay as they were made for the billing route and only the path
             // changes, which shows that the path is covered by the signature.
             auto t = PathAndQuery(ad::BillingLink(kLinks, Winner(), "http://127.0.0.1:1/a"));
             return "/win_notice" + t.substr(t.find('?'));
         }(),
         403, "", 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier cases have left targets and log lines behind, so each case measures from the
        // state just before its request.
        const auto before_targets = BidderTargets().size();
        const auto log_before = service_->ServiceLog();
        auto r = Get(c.target);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.body, "");
        EXPECT_EQ(r.Header("content-type"), "");
        // The relay is synchronous: whatever the bidder gets has arrived by now.
        auto targets = BidderTargets();
        if (c.bidder_gets.empty()) {
            EXPECT_EQ(targets.size(), before_targets);
        } else {
            // Asserted before back() is read, because without a new arrival the last target would
            // belong to an earlier case. More than one may arrive: a followed redirect ends with
            // "/ok", which is the one compared.
            ASSERT_GT(targets.size(), before_targets);
            EXPECT_EQ(targets.back(), c.bidder_gets);
        }
        const std::size_t want_lines = c.error_lines + c.refused_lines;
        std::string added;
        // Log lines can appear after the answer, so this polls until the expected number is there.
        // The result is ignored, since the checks below fail with the added text in their message.
        WaitFor(
            [&] {
                added = service_->ServiceLog().substr(log_before.size());
                return Count(added, "\n") >= want_lines;
            },
            want_lines == 0 ? 300ms : 5s);
        EXPECT_EQ(Count(added, "Error : "), c.error_lines) << added;
        EXPECT_EQ(Count(added, "relay link refused"), c.refused_lines) << added;
        // The total is compared as well, so a line of any other kind fails the case even when both
        // counts above are right.
        EXPECT_EQ(Count(added, "\n"), want_lines) << added;
    }
    // These texts come from the cases taken together and are looked for once after the loop.
    // "resp-9" and 3 are the arguments given to LossLink.
    EXPECT_TRUE(PrintedOnStdout("winnotice url called\n"));
    EXPECT_TRUE(PrintedOnStdout("winnotice response  HTTP/1.1 200, ")) << service_->Stdout();
    EXPECT_TRUE(PrintedOnStdout("winnotice response  no answer\n")) << service_->Stdout();
    EXPECT_TRUE(PrintedOnStderr(" loss resp-9\n")) << service_->Stderr();
    EXPECT_TRUE(PrintedOnStderr(" loss 3\n")) << service_->Stderr();
    const std::string log = service_->ServiceLog();
    // Comes from the "aGk!" case: counting from 0, the characters a, G and k are bytes 0 to 2 and
    // "!" is byte 3.
    EXPECT_NE(log.find(": Error :  illegal base64 data at input byte 3\n"), std::string::npos) << log;
    // An absent nurl or lurl is an empty URL, hence the empty quotes after "scheme in".
    EXPECT_NE(log.find(": Error :  unsupported protocol scheme in \"\"\n"), std::string::npos) << log;
}

TEST_F(Notices, BeaconsAndPlayerEventsAreRecorded) {
    // The rows show how values are narrowed. Bidder 70000 is kept in 16 bits, 70000 - 65536 =
    // 4464. Zone -1 wraps to 2^64 - 1, while twenty nines stop at 2^63 - 1 = 9223372036854775807.
    // Text that is no number becomes 0, and an empty query is still recorded as a row.
    const struct {
        std::string query;
        std::string row;  // bidderid, zoneid, banner_type, won_price as ClickHouse prints them
    } beacons[] = {
        {"zoneid=12&bidderid=70000&requestid=00000000-0000-4000-8000-000000000001&banner_type=video&won_"
         "price=0.05",
         "4464\t12\tvideo\t0.05"},
        {"zoneid=-1&bidderid=3&requestid=00000000-0000-4000-8000-000000000002&banner_type=banner&won_price=2."
         "5e-05",
         "3\t18446744073709551615\tbanner\t0.000025"},
        {"zoneid=99999999999999999999&bidderid=x&requestid=00000000-0000-4000-8000-000000000003&won_price="
         "abc",
         "0\t9223372036854775807\t\t0"},
        {"", "0\t0\t\t0"},
    };
    for (const auto& b : beacons) {
        auto r = Get(testsupport::SignedEventTarget("/imp_url", b.query));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "");
    }
    // The diagnostics show the parameters as sent, 70000 rather than the 4464 that ends up in the
    // table.
    EXPECT_TRUE(PrintedOnStdout("zoneid 12 bidderid 70000 requestid 00000000-0000-4000-8000-000000000001 "
                                "banner_type video price 0.05\n"));
    EXPECT_TRUE(PrintedOnStdout("zoneid  bidderid  requestid  banner_type  price \n")) << service_->Stdout();

    // The ids follow the beacons' narrowing. "12ab" gives 0, not 12: a number with trailing text
    // counts as no number. A missing event is stored as an empty string.
    const std::string events[][2] = {
        {"zoneid=5&exchangeid=70000&event=start", "4464\t5\tstart"},
        {"zoneid=-1&exchangeid=2&event=firstquartile", "2\t18446744073709551615\tfirstquartile"},
        {"zoneid=12ab&exchangeid=9", "9\t0\t"}};
    for (const auto& e : events) {
        auto r = Get(testsupport::SignedEventTarget("/vast_tracking", e[0]));
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, "");
        EXPECT_EQ(r.Header("content-type"), "");
    }

    std::string wins;
    std::string vast;
    // The rows can reach ClickHouse some time after the answers, so both tables are queried until
    // all are there. Each poll replaces both results, and the comparisons below use the last ones.
    WaitFor(
        [&] {
            wins = QueryTsv(
                "SELECT bidderid, zoneid, banner_type, won_price, toString(request_id), win_count, imp_count "
                "FROM " +
                db_ + ".ssp_vx_win_stats ORDER BY request_id");
            vast = QueryTsv("SELECT bidderid, zoneid, event, count FROM " + db_ +
                            ".ssp_vx_vast_stats ORDER BY event");
            // Each row ends in a newline in this output, so newlines count rows: four beacons and
            // three player events.
            return Count(wins, "\n") == 4 && Count(vast, "\n") == 3;
        },
        15s);
    // Sorted by request id, so the beacon with an empty query comes first with the all-zero id.
    // Each beacon counts as one win and one impression.
    EXPECT_EQ(wins,
              "0\t0\t\t0\t00000000-0000-0000-0000-000000000000\t1\t1\n"
              "4464\t12\tvideo\t0.05\t00000000-0000-4000-8000-000000000001\t1\t1\n"
              "3\t18446744073709551615\tbanner\t0.000025\t00000000-0000-4000-8000-000000000002\t1\t1\n"
              "0\t9223372036854775807\t\t0\t00000000-0000-4000-8000-000000000003\t1\t1\n");
    // Sorted by event name, which puts the event without a name before "firstquartile" and
    // "start".
    EXPECT_EQ(vast, "9\t0\t\t1\n2\t18446744073709551615\tfirstquartile\t1\n4464\t5\tstart\t1\n");
}

// Stores values in the service's Redis database, with short expiries.
class Store {
  public:
    // The database must be the one the service under test uses, or its lookups miss what is stored
    // here. Notices tests take the default; StoreKeySpaces passes the number it also hands to its
    // service.
    explicit Store(int database = 2) {
        redisClient::Settings s;
        s.address = testsupport::Env("ORVANE_REDIS_ADDR");
        s.database = database;
        client_ = redisClient::RedisClient(s);
    }
    // Seconds since `key` was last read or written; -1 when it does not exist.
    // OBJECT leaves the key's access time as it was.
    long long IdleSeconds(const std::string& key) {
        // The context lives only for this call: run() drives the command to its end on the calling
        // thread, so the get() that follows does not wait.
        asio::io_context io;
        auto f = asio::co_spawn(io, client_.c->Run({"OBJECT", "IDLETIME", key}), asio::use_future);
        io.run();
        auto reply = f.get();
        // A failed command or a reply that is not an integer gives -1 as well, so a check for "at
        // least 2" also fails for a key that has gone.
        return reply && reply->kind == redisClient::Reply::Kind::kInteger ? reply->integer : -1;
    }
    template <class T>
    void Set(const std::string& key, const T& value, std::chrono::milliseconds expiry) {
        // The coroutine refers to `key` and `value` by reference, which holds because run()
        // returns only after it has finished.
        asio::io_context io;
        auto f = asio::co_spawn(
            io,
            [&]() -> asio::awaitable<boost::system::error_code> {
                co_return co_await client_.SetKey(key, value, expiry);
            },
            asio::use_future);
        io.run();
        // An error code converts to true when it holds an error. The assertion leaves only this
        // function, so the calling test carries on with the failure recorded.
        ASSERT_FALSE(f.get());
    }

  private:
    redisClient::RedisClient client_;
};

// Holds an escaped ampersand in an attribute and a CDATA section. The test compares against the
// parsed model written out again, so the layout of this text need not match the answer's.
constexpr const char* kLinearVast =
    R"(<VAST version="2.0"><Ad id="a&amp;1"><InLine><AdSystem>dsp</AdSystem><AdTitle>t</AdTitle>)"
    R"(<Impression><![CDATA[http://imp.example/1]]></Impression><Creatives><Creative><Linear>)"
    R"(<Duration>00:00:15</Duration><TrackingEvents><Tracking event="start">http://t.example/s</Tracking>)"
    R"(</TrackingEvents><VideoClicks><ClickThrough>http://c.example</ClickThrough></VideoClicks><MediaFiles>)"
    R"(<MediaFile delivery="progressive" type="video/mp4" width="640" height="360">http://m.example/v.mp4</MediaFile>)"
    R"(</MediaFiles></Linear></Creative></Creatives></InLine></Ad></VAST>)";

TEST_F(Notices, VastDocumentsWithinTheirExpiry) {
    Store store;
    auto ad = Winner();
    // "&" would end the query parameter and "+" would be read as a blank, so keys made from this
    // id reach the routes intact only when percent-encoded.
    ad.AdID = "a&d+1";
    ad.CID = "c1";
    // Each key takes a new request id, so the four entries do not overwrite each other although
    // they share one ad.
    const std::string key = ad::DocumentKey(ad::NewRequestId(), ad);
    const std::string empty_key = ad::DocumentKey(ad::NewRequestId(), ad);
    const std::string string_key = ad::DocumentKey(ad::NewRequestId(), ad);
    const std::string overlay_key = ad::OverlayKey(ad::NewRequestId(), ad);
    const auto stored = vastxml::InspectVast(kLinearVast);
    ASSERT_TRUE(stored.VAST2);
    // The shortest expiry of the four. Both successful reads of this document must happen within
    // it, and the sleep further down outlasts it.
    store.Set(key, stored, 1500ms);
    store.Set(empty_key, vastxmlstructs::VastTypes{}, 5s);
    store.Set(string_key, std::string("markup"), 5s);
    // Mixed quotes, a tab, CRLF and trailing blanks are there because overlay markup must come
    // back byte for byte, not parsed and written anew.
    const std::string overlay =
        "<?xml version=\"1.0\"?>\n<VAST version=\"2.0\">\n\t<Ad id='x'> &amp; </Ad>\r\n</VAST>  ";
    store.Set(overlay_key, overlay, 5s);

    // The service's answer is compared with this writer's output, so the root tag is checked
    // against literal text first; otherwise a mistake in the writer would appear on both sides and
    // pass.
    const std::string xml = vastxmlstructs::WriteVastXml(stored, vastxmlstructs::XmlLayout::kIndented);
    // The root start tag carries the xsi declaration, the empty xsi attribute and the stored version.
    const std::string root = xml.substr(0, xml.find('>'));
    EXPECT_NE(root.find("xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance/xsi\""), std::string::npos)
        << root;
    EXPECT_NE(root.find("xsi:xsi=\"\""), std::string::npos) << root;
    EXPECT_NE(root.find("version=\"2.0\""), std::string::npos) << root;

    // The allowed origin is taken from the Referer: the scheme is lowered, the host keeps its case
    // and port, and path, query and fragment are dropped.
    auto doc = Get("/vast_wrapper?key=" + ad::PercentEncode(key),
                   "Referer: HTTPS://Player.Example:8443/watch?v=1#t\r\n");
    EXPECT_EQ(doc.status, 200);
    EXPECT_EQ(doc.body, xml);
    EXPECT_EQ(doc.Header("content-type"), "text/xml; charset=utf-8");
    EXPECT_EQ(doc.Header("access-control-allow-origin"), "https://Player.Example:8443");
    EXPECT_EQ(doc.Header("access-control-allow-credentials"), "true");
    EXPECT_EQ(doc.Header("access-control-allow-methods"), "POST, GET, OPTIONS, PUT, DELETE");
    EXPECT_EQ(doc.Header("access-control-allow-headers"),
              "Accept, Content-Type, Content-Length, Accept-Encoding, Authorization,X-CSRF-Token");
    EXPECT_EQ(doc.Header("access-control-expose-headers"), "Authorization");
    EXPECT_TRUE(PrintedOnStdout("key " + key + "\n"));

    auto no_referer = Get("/vast_wrapper?key=" + ad::PercentEncode(key));
    EXPECT_EQ(no_referer.status, 200);
    // Without a Referer both scheme and host are empty, and only the separator between them
    // remains.
    EXPECT_EQ(no_referer.Header("access-control-allow-origin"), "://");

    // A stored model without content is a hit, not a miss: status 200 with an empty body and the
    // cross-origin headers.
    auto empty = Get("/vast_wrapper?key=" + ad::PercentEncode(empty_key));
    EXPECT_EQ(empty.status, 200);
    EXPECT_EQ(empty.body, "");
    EXPECT_EQ(empty.Header("access-control-allow-credentials"), "true");

    // A text entry is no VAST model: 404, logged with the decoding error.
    auto wrong_kind = Get("/vast_wrapper?key=" + ad::PercentEncode(string_key));
    EXPECT_EQ(wrong_kind.status, 404);
    EXPECT_EQ(wrong_kind.body, "Not Found\n");

    // This Referer has a host but no scheme, so the origin begins with the bare separator.
    auto markup =
        Get("/VastWrapper?overlaykey=" + ad::PercentEncode(overlay_key), "Referer: //cdn.example/p\r\n");
    EXPECT_EQ(markup.status, 200);
    EXPECT_EQ(markup.body, overlay);
    EXPECT_EQ(markup.Header("access-control-allow-origin"), "://cdn.example");
    EXPECT_EQ(markup.Header("content-type"), "text/xml; charset=utf-8");

    // After the expiry both routes answer 404.
    std::this_thread::sleep_for(1600ms);
    const auto log_before = service_->ServiceLog();
    auto expired = Get("/vast_wrapper?key=" + ad::PercentEncode(key));
    EXPECT_EQ(expired.status, 404);
    EXPECT_EQ(expired.body, "Not Found\n");
    EXPECT_EQ(expired.Header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(expired.Header("x-content-type-options"), "nosniff");
    // An expired document is answered without cross-origin headers, unlike a missing overlay,
    // which keeps them (see the last request of this test).
    EXPECT_EQ(expired.Header("access-control-allow-origin"), "");
    EXPECT_EQ(expired.Header("access-control-allow-credentials"), "");
    const std::string line = "Key : " + key + " expired or error in getting redis key:  redis: nil\n";
    EXPECT_TRUE(WaitFor([&] {
        return service_->ServiceLog().find(line, log_before.size()) != std::string::npos;
    })) << service_->ServiceLog();

    // The key has the right form, but nothing was stored under its new request id.
    auto missing = Get("/VastWrapper?overlaykey=" + ad::PercentEncode(ad::OverlayKey(ad::NewRequestId(), ad)),
                       "Referer: http://site.example/a\r\n");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "Not Found\n");
    EXPECT_EQ(missing.Header("content-type"), "text/plain; charset=utf-8");
    EXPECT_EQ(missing.Header("x-content-type-options"), "nosniff");
    EXPECT_EQ(missing.Header("access-control-allow-origin"), "http://site.example");
    EXPECT_EQ(missing.Header("access-control-expose-headers"), "Authorization");
}

// A service of its own on a Redis database of its own (the test plants fixed names
// there): what an earlier release stored before the upgrade, and keys of other kinds.
class StoreKeySpaces : public ::testing::Test {
  protected:
    // Differs from Store's default of 2, which keeps the fixed names planted here, such as
    // "country_1", away from the database the Notices tests store in.
    static constexpr int kDatabase = 8;

    void SetUp() override {
        if (testsupport::Env("ORVANE_TEST_TLS_DIR").empty() || testsupport::Env("ORVANE_REDIS_ADDR").empty()) {
            GTEST_SKIP() << "Redis or TLS test settings not set (run through scripts/test)";
        }
    }

    // Not part of SetUp, because the tests store their keys first and the service has to find them
    // in place when it starts. A failed assertion ends only this function, not the test.
    void Start() {
        service_.env["ORVANE_REDIS_DB"] = std::to_string(kDatabase);
        service_.env["ORVANE_ROLLUP"] = "off";
        service_.env["ORVANE_LINK_KEY"] = kLinkKey;
        service_.Start(ORVANE_SSP_BINARY);
        ASSERT_TRUE(service_.WaitReady()) << service_.Stderr();
    }

    // Port 0 stands for the service's normal port; the metrics are fetched from admin_port
    // instead.
    testsupport::RawResponse Get(const std::string& target, unsigned short port = 0) {
        auto r = Exchange(port != 0 ? port : service_.http_port, Request("GET", target));
        EXPECT_TRUE(r) << target;
        return r.value_or(testsupport::RawResponse{});
    }

    // Not static, so each test runs a process of its own and its counters hold that test's
    // requests alone. The exact metric values expected below depend on this.
    ServiceProcess service_;
};

TEST_F(StoreKeySpaces, DocumentsOfTheEarlierKeyFormAreServedAfterTheUpgrade) {
    Store store(kDatabase);
    const std::string tag = std::to_string(::getpid());
    // As the earlier release stored them: "<adid>-<cid>-<id>" and "<adid>-<cid>-over<id>".
    const std::string document_key = "a&d+1-c1-resp-" + tag;
    // In this form "over" is joined to the response id without a separator; here the id is "resp-"
    // and the process id.
    const std::string overlay_key = "a&d+1-c1-overresp-" + tag;
    const auto stored = vastxml::InspectVast(kLinearVast);
    const std::string overlay = "<VAST version=\"2.0\"><Ad id='x'/></VAST>";
    store.Set(document_key, stored, 60s);
    store.Set(overlay_key, overlay, 60s);
    Start();

    auto doc = Get("/vast_wrapper?key=" + ad::PercentEncode(document_key));
    EXPECT_EQ(doc.status, 200);
    EXPECT_EQ(doc.body, vastxmlstructs::WriteVastXml(stored, vastxmlstructs::XmlLayout::kIndented));
    auto markup = Get("/VastWrapper?overlaykey=" + ad::PercentEncode(overlay_key));
    EXPECT_EQ(markup.status, 200);
    EXPECT_EQ(markup.body, overlay);
}

TEST_F(StoreKeySpaces, TheVastRoutesReadNoOtherKind) {
    Store store(kDatabase);
    const std::string tag = std::to_string(::getpid());
    // Each holds JSON the routes would have answered with: an object decodes as an
    // empty VAST model, a JSON string is overlay markup.
    std::string long_key = "k-c-over-" + tag;  // of the earlier form but for its length
    // Filled up with plain letters to 10000 characters, so its length is the only thing that sets
    // it apart from an accepted key.
    long_key.resize(10000, 'k');
    const std::vector<std::string> keys = {
        "country_1",            // a country table
        "orvane:rollup:lease",  // the roll-up lease
        "orvane:user:" + tag,   // what later kinds keep
        long_key,
    };
    store.Set(keys[0], std::map<std::string, std::string>{{"XX", "Nowhere"}}, 60s);
    store.Set(keys[1], std::string("token host 1"), 60s);
    store.Set(keys[2], std::string(R"({"token":"secret-)" + tag + R"("})"), 60s);
    store.Set(keys[3], std::string("<VAST/>"), 60s);
    Start();
    // Redis counts idle time in whole seconds: wait until every key has been left
    // alone for two, so that a read now would show as a reset.
    ASSERT_TRUE(WaitFor(
        [&] {
            // Polling does not disturb the measurement, since IdleSeconds leaves the access time
            // alone.
            return std::all_of(keys.begin(), keys.end(), [&](const auto& k) { return store.IdleSeconds(k) >= 2; });
        },
        10s));

    const std::string stdout_before = service_.Stdout();
    for (const auto& key : keys) {
        SCOPED_TRACE(key.substr(0, 40));
        // Four keys on two routes make eight requests, the numbers the metrics are compared with
        // at the end.
        for (const std::string route : {"/vast_wrapper?key=", "/VastWrapper?overlaykey="}) {
            auto r = Get(route + ad::PercentEncode(key));
            EXPECT_EQ(r.status, 404) << route;
            EXPECT_EQ(r.body, "Not Found\n") << route;
            EXPECT_EQ(r.Header("content-type"), "text/plain; charset=utf-8") << route;
        }
    }
    for (const auto& key : keys) {
        // A read by the service would have set the idle time back to 0, so two seconds or more
        // show that the key was refused before Redis was asked for it.
        EXPECT_GE(store.IdleSeconds(key), 2) << key.substr(0, 40);
    }
    // A lookup prints "key " and the key, as the expiry test expects; a refused key must not get
    // that far.
    EXPECT_EQ(service_.Stdout().find("key ", stdout_before.size()), std::string::npos);

    auto scraped = Get("/metrics", service_.admin_port);
    ASSERT_EQ(scraped.status, 200);
    const auto samples = metrics::ParseSamples(scraped.body);
    // at() throws when the series is missing, which fails the test just as a wrong number does.
    // The refusals also count as documents not found, 4 + 4 = 8.
    EXPECT_EQ(samples.at("orvane_store_keys_refused_total{route=\"/vast_wrapper\"}"), 4);
    EXPECT_EQ(samples.at("orvane_store_keys_refused_total{route=\"/VastWrapper\"}"), 4);
    EXPECT_EQ(samples.at("orvane_vast_documents_total{result=\"not_found\"}"), 8);
}

}  // namespace
