// A real web player's VAST client, in headless Chromium, against the running service
// (tests/browser/vast_player.mjs): every public in-line VAST document won as a video creative
// must look the same to the player through the service's wrapper as straight from the bidder,
// plus the service's trackers; and one ad played in a <video> fires every tracker once, with
// the VAST event and win rows landing in ClickHouse.

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "ssp/clickConnect/test_query.h"
#include "ssp/curl/mock_dsp.h"
#include "tests/support/ad_answer.h"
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

const fs::path kSamples = fs::path(ORVANE_REALWORLD_DIR) / "vast" / "samples";
const fs::path kBrowserTests = ORVANE_BROWSER_TESTS;

// Quotes and escapes a string so that it can be spliced into hand-written JSON: a"b comes out as
// "a\"b". The creatives need this, since their XML is full of quotes.
std::string JsonText(const std::string& s) { return json::serialize(json::value(s)); }

/// The bid request's first impression id.
std::string ImpId(const std::string& body) {
    boost::system::error_code ec;
    auto v = json::parse(body, ec);
    // A body that does not parse, or has no "imp", falls back to "1", the id Win() sends. Past
    // this check, "imp" must be an array whose first element has a string id.
    if (ec || !v.is_object() || !v.as_object().contains("imp")) {
        return "1";
    }
    return std::string(v.at("imp").as_array().at(0).at("id").as_string());
}

/// The ad played in the playback test, in the form bidders send most (VAST 4, an ad with a
/// sequence): a three-second linear creative whose every tracker leads to the stand-in bidder.
std::string PlayedAd(const std::string& bidder) {
    // CDATA lets the URL stand without XML escaping. The name becomes the path that Route()
    // counts, so t("start") leads to "/t/start".
    auto t = [&](const std::string& name) { return "<![CDATA[" + bidder + "/t/" + name + "]]>"; };
    std::string events;
    // These ten names reappear in the playback test as emitted events, bidder paths, service links
    // and table rows; a change here has to be carried through all four.
    for (const char* e : {"creativeView", "start", "firstQuartile", "midpoint", "thirdQuartile", "complete",
                          "mute", "unmute", "pause", "resume"}) {
        events += std::string("<Tracking event=\"") + e + "\">" + t(e) + "</Tracking>";
    }
    // The error and click links are included although a normal playback must not request them; the
    // test checks that they stay silent. The three-second duration matches the media MakeMedia()
    // produces.
    return R"(<?xml version="1.0" encoding="UTF-8"?><VAST version="4.1"><Ad id="played" sequence="1"><InLine>)"
           R"(<AdSystem version="1">Stand-in</AdSystem><AdServingId>serving-1</AdServingId><AdTitle>Played</AdTitle>)"
           "<Error>" +
           t("error") + "</Error><Impression id=\"i\">" + t("impression") +
           "</Impression>"
           R"(<Creatives><Creative id="c1"><UniversalAdId idRegistry="ad-id.org">U1</UniversalAdId><Linear>)"
           "<Duration>00:00:03</Duration><TrackingEvents>" +
           events +
           "</TrackingEvents>"
           "<VideoClicks><ClickThrough>" +
           t("click") +
           "</ClickThrough></VideoClicks>"
           R"(<MediaFiles><MediaFile delivery="progressive" type="video/webm" width="64" height="48">)"
           "<![CDATA[" +
           bidder +
           "/ad.webm]]></MediaFile></MediaFiles>"
           "</Linear></Creative></Creatives></InLine></Ad></VAST>";
}

/// One of the service's links by its path, and for a tracking link its event: "/imp_url",
/// "/vast_tracking start".
std::string OurLink(const std::string& target) {
    std::string name = target.substr(0, target.find('?'));
    if (const auto at = target.find("&event="); at != std::string::npos) {
        // 7 is the length of "&event=", so "/vast_tracking?zoneid=5&event=start&t=1" gives
        // "/vast_tracking start". If the event came last, the inner find would return npos and
        // substr would simply stop at the end of the string.
        name += " " + target.substr(at + 7, target.find('&', at + 7) - at - 7);  // before "&t=" and "&sig="
    }
    return name;
}

/// A three-second VP8 WebM of 64x48 frames, made with vpxenc from raw frames.
bool MakeMedia(const fs::path& dir) {
    // The header declares 10 frames a second, so the 30 frames below last three seconds.
    std::string y4m = "YUV4MPEG2 W64 H48 F10:1 Ip A1:1 C420jpeg\n";
    for (int frame = 0; frame < 30; ++frame) {
        y4m += "FRAME\n";
        // One luma byte per pixel, 3072 in all, with a single grey level per frame. The level
        // rises from 0 to 29 * 8 = 232, so it still fits a byte. The two chroma planes that follow
        // have half the width and height, and 128 is their neutral value.
        y4m.append(64 * 48, static_cast<char>(frame * 8));
        y4m.append(2 * 32 * 24, static_cast<char>(128));
    }
    testsupport::WriteText(dir / "ad.y4m", y4m);
    const std::string command = "vpxenc --codec=vp8 --quiet -o '" + (dir / "ad.webm").string() + "' '" +
                                (dir / "ad.y4m").string() + "' >/dev/null 2>&1";
    // The shell returns a non-zero status when vpxenc fails or is not installed. The paths stand
    // in single quotes in the command, so they must not contain one.
    return std::system(command.c_str()) == 0 && fs::exists(dir / "ad.webm");
}

class VastPlayer : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Returning without setting setup_error_ is what makes SetUp() skip the tests. The
        // pointers stay null and db_ empty, which the suite teardown accepts.
        if (testsupport::Env("ORVANE_TEST_TLS_DIR").empty() || !clickConnect::testing::TestAddress() ||
            !fs::exists(kBrowserTests / "node_modules/@dailymotion/vast-client") ||
            !fs::exists(kBrowserTests / "node_modules/playwright-core") || !fs::exists("/usr/bin/chromium")) {
            return;
        }
        // The process id keeps simultaneous runs apart. Ids are reused, so a database left under
        // the same name is dropped before the new one is created.
        db_ = "vast_player_itest_" + std::to_string(::getpid());
        QueryTsv("DROP DATABASE IF EXISTS " + db_);
        setup_error_ = testsupport::CreateTestDatabase(db_, ORVANE_SCHEMA_SQL);
        if (!setup_error_.empty()) {
            return;
        }
        // Route() reads dir_ and bidder_url_. Both are set before the service starts, and bids are
        // requested only later, through Win().
        dir_ = new fs::path(testsupport::MakeTempDir("vast-player"));
        bidder_ = new curl::testing::MockDspThread(Route);
        bidder_url_ = new std::string(bidder_->Url(""));
        // The port is read and the environment filled in before Start(), since the process takes
        // its environment when it is launched.
        service_ = new testsupport::ServiceProcess;
        // Links the browser can follow: the service's TLS listener on this machine.
        service_->env["ORVANE_PUBLIC_HOST"] = "127.0.0.1:" + std::to_string(service_->https_port);
        service_->env["ORVANE_CLICKHOUSE_DATABASE"] = db_;
        service_->Start(ORVANE_SSP_BINARY);
        // service_ stays non-null here, but the error text makes every test fail in SetUp() with
        // the service's stderr instead of being skipped.
        if (!service_->WaitReady()) {
            setup_error_ = "service did not start: " + service_->Stderr();
        }
    }
    static void TearDownTestSuite() {
        // The service goes before the bidder it calls and before the database it writes to.
        delete service_;
        delete bidder_;
        service_ = nullptr;
        bidder_ = nullptr;
        if (!db_.empty()) {
            QueryTsv("DROP DATABASE IF EXISTS " + db_);
        }
        if (dir_ != nullptr) {
            fs::remove_all(*dir_);
        }
    }
    void SetUp() override {
        if (service_ == nullptr && setup_error_.empty()) {
            GTEST_SKIP() << "needs scripts/test's servers, chromium and the browser tests' npm packages";
        }
        ASSERT_EQ(setup_error_, "");
    }

    /// The stand-in bidder. "/vast/<name>" bids 1.00 with the sample `name` (adid "s<n>", a
    /// document key of its own); "/play" bids with the played ad, whose media file is
    /// "/ad.webm"; "/t/<name>" and "/burl" are its trackers and billing URL, counted.
    static Reply Route(const Received& r) {
        std::string creative;
        std::string adid;
        if (r.target.starts_with("/vast/")) {
            std::lock_guard lock(mu_);
            // substr(6) removes "/vast/", so "/vast/a/b.xml" looks up the sample "a/b.xml", the
            // relative path under which the corpus test stored it.
            auto it = samples_.find(r.target.substr(6));
            if (it == samples_.end()) {
                return {.status = 404};
            }
            creative = it->second;
            // The number is the sample's position in the sorted map. It stays fixed and distinct
            // only because all samples are inserted before the first bid is requested.
            adid = "s" + std::to_string(std::distance(samples_.begin(), it));
        } else if (r.target == "/ad.webm") {
            // The media comes from another origin than the service's, so the header permits the
            // page to read it.
            return {.status = 200,
                    .body = testsupport::ReadText(*dir_ / "ad.webm"),
                    .headers = {{"Content-Type", "video/webm"}, {"Access-Control-Allow-Origin", "*"}}};
        } else if (r.target == "/play") {
            creative = PlayedAd(*bidder_url_);
            adid = "played";
        } else {
            // Any other target is counted as a tracker hit under its full text, query included.
            // Unexpected requests therefore show up in arrived_ as well.
            std::lock_guard lock(mu_);
            ++arrived_[r.target];
            return {.status = 200, .headers = {{"Content-Type", "image/gif"}}};
        }
        // The adid is spliced in unescaped, which works because it is "played" or "s" with a
        // number. The creative and the impression id come from outside and go through JsonText().
        return {.status = 200,
                .body = R"({"id":"r-)" + adid + R"(","seatbid":[{"seat":"v","bid":[{"impid":)" +
                        JsonText(ImpId(r.body)) + R"(,"price":1,"adid":")" + adid +
                        R"(","cid":"c","burl":")" + *bidder_url_ + R"(/burl","adm":)" + JsonText(creative) +
                        "}]}]}"};
    }

    /// The winning creative for bidder path `path`.
    static std::string Win(const std::string& path) {
        // The path is part of the bidder's ping_url, and that is how a test chooses the creative
        // Route() bids with. It is not escaped, so it must hold no quote or backslash. Bidder id 7
        // turns up again in the win row of the playback test.
        const std::string body =
            R"({"id":"vp","tmax":1000,"imp":[{"id":"1","video":{"mimes":["video/mp4","video/webm"],)"
            R"("protocols":[2,3,7]}}],"site":{"id":"101"},"dsp":[{"id":7,"ver":"2.5","ping_url":")" +
            *bidder_url_ + path + R"(","at":1,"cur":["USD"]}]})";
        auto r =
            testsupport::Exchange(service_->http_port, testsupport::Request("POST", "/ssp_request", body));
        // A failed exchange becomes an empty response and so ends in the same "no ad" failure.
        // ADD_FAILURE is used because the ASSERT macros cannot return from a function with a
        // result; the caller gets an empty string and carries on.
        const auto ads = testsupport::AdsOf(r ? *r : testsupport::RawResponse{});
        if (!ads.contains("1")) {
            ADD_FAILURE() << "no ad for " << path;
            return {};
        }
        return std::string(ads.at("1").at("adm").as_string());
    }

    /// Runs vast_player.mjs in `mode` over `input`; its exit status and output.
    static std::pair<int, json::value> Player(const std::string& mode, const json::value& input) {
        // Files are named after the mode, so the corpus and playback runs do not overwrite each
        // other and both can be read after a failure within the suite.
        const fs::path in = *dir_ / (mode + "-input.json");
        const fs::path out = *dir_ / (mode + "-output.json");
        testsupport::WriteText(in, json::serialize(input));
        const std::string command = "node '" + (kBrowserTests / "vast_player.mjs").string() + "' " + mode +
                                    " '" + in.string() + "' '" + out.string() + "'";
        const int status = std::system(command.c_str());
        boost::system::error_code ec;
        json::value output = json::parse(testsupport::ReadText(out), ec);
        // std::system returns a wait status, not an exit code; a command ended by a signal gives
        // -1. Output that is not valid JSON becomes a null value, which the is_object() checks of
        // the tests catch.
        return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ec ? json::value() : output};
    }

    // The trailing slash is relied on: the playback test cuts one character less than this prefix
    // to keep the slash of the path.
    static std::string Ours() { return "https://127.0.0.1:" + std::to_string(service_->https_port) + "/"; }

    static inline std::mutex mu_;
    static inline std::map<std::string, std::string> samples_;  // by name; guarded by mu_
    static inline std::map<std::string, int> arrived_;          // tracker paths; guarded by mu_
    static inline std::string* bidder_url_ = nullptr;
    static inline std::string db_;
    static inline std::string setup_error_;
    static inline fs::path* dir_ = nullptr;
    static inline testsupport::ServiceProcess* service_ = nullptr;
    static inline curl::testing::MockDspThread* bidder_ = nullptr;
};

TEST_F(VastPlayer, EveryInLineSampleLooksTheSameThroughTheWrapper) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(kSamples)) {
        const std::string text = testsupport::ReadText(entry.path());
        if (entry.is_regular_file() && entry.path().extension() == ".xml" &&
            text.find("<InLine") != std::string::npos) {
            std::lock_guard lock(mu_);
            names.push_back(fs::relative(entry.path(), kSamples).string());
            samples_[names.back()] = text;
        }
    }
    // Directory iteration has no specified order; sorting makes the order of bids and documents
    // repeatable.
    std::sort(names.begin(), names.end());
    // Keeps a wrong or nearly empty directory from passing with hardly anything compared.
    ASSERT_GE(names.size(), 60u) << "samples not found under " << kSamples;

    json::array documents;
    for (const auto& name : names) {
        std::string bidder;
        {
            // The lock is released before Win() is called. That call makes the service ask the
            // bidder, whose Route() takes the same mutex, so holding it here would stall the bid.
            std::lock_guard lock(mu_);
            bidder = samples_.at(name);
        }
        documents.push_back(
            json::object{{"name", name}, {"served", Win("/vast/" + name)}, {"bidder", bidder}});
    }
    const auto [status, output] = Player("corpus", json::object{{"ours", Ours()}, {"documents", documents}});
    // Fatal, because the lookups below would throw on a null value.
    ASSERT_TRUE(output.is_object()) << "no output from the player";
    EXPECT_EQ(status, 0);
    // The message is evaluated only when the expectation fails, so "failure" is not looked up
    // while it is absent.
    EXPECT_FALSE(output.as_object().contains("failure")) << json::serialize(output.at("failure"));
    // The samples' own links (error pixels of an ad the client cannot play) never leave.
    std::cout << "[ refused  ] " << json::serialize(output.at("refused")) << "\n";
    const auto& counts = output.at("counts").as_object();
    for (const auto& [what, count] : counts) {
        std::cout << "[ counts   ] " << what << ": " << count.as_int64() << "\n";
        // Also puts the count into the test report as a property, besides the printed line.
        RecordProperty(std::string(what), static_cast<int>(count.as_int64()));
    }
    for (const auto& doc : output.at("documents").as_array()) {
        // Each problem is a failure of its own under its document's name, so one run lists them
        // all.
        for (const auto& problem : doc.at("problems").as_array()) {
            ADD_FAILURE() << doc.at("name").as_string() << ": " << problem.as_string();
        }
    }
    EXPECT_EQ(counts.at("no_ad_through_wrapper").as_int64(), 0);
    // Every document the player could read straight from the bidder must also have been compared.
    // The minimums below keep this equality from holding trivially, as with 0 and 0.
    EXPECT_EQ(counts.at("compared").as_int64(), counts.at("read_directly").as_int64());
    EXPECT_GE(counts.at("read_directly").as_int64(), 40);
    EXPECT_GT(counts.at("media_files").as_int64(), 40);
}

TEST_F(VastPlayer, PlayedAdFiresEveryTrackerOnce) {
    ASSERT_TRUE(MakeMedia(*dir_)) << "vpxenc could not make the media file";
    const std::string served = Win("/play");
    // Without a wrapper in the answer, the checks below would say nothing about the service's own
    // trackers.
    ASSERT_NE(served.find("<Wrapper"), std::string::npos) << served;
    const auto [status, output] = Player("playback", json::object{{"served", served}});
    ASSERT_TRUE(output.is_object()) << "no output from the player";
    ASSERT_EQ(status, 0) << json::serialize(output);
    // Stricter than the corpus test, which only prints refused links: here a single one is a
    // failure.
    EXPECT_EQ(output.at("refused").as_array().size(), 0u) << json::serialize(output.at("refused"));

    // The tracker emitted every event of the playback once, in playback order.
    std::vector<std::string> emitted;
    for (const auto& e : output.at("emitted").as_array()) {
        emitted.emplace_back(e.as_string());
    }
    const std::vector<std::string> played = {"creativeView", "start",         "firstQuartile",
                                             "midpoint",     "thirdQuartile", "complete"};
    for (const auto& e : played) {
        EXPECT_EQ(std::count(emitted.begin(), emitted.end(), e), 1) << e << " in " << json::serialize(output);
    }
    for (const char* e : {"mute", "unmute", "pause", "resume"}) {
        EXPECT_EQ(std::count(emitted.begin(), emitted.end(), e), 1) << e << " in " << json::serialize(output);
    }

    // Every bidder tracker of these events, and the billing URL through the relay, once.
    const std::vector<std::string> bidder_paths = {"/t/impression",    "/t/creativeView", "/t/start",
                                                   "/t/firstQuartile", "/t/midpoint",     "/t/thirdQuartile",
                                                   "/t/complete",      "/t/mute",         "/t/unmute",
                                                   "/t/pause",         "/t/resume",       "/burl"};
    // Returns a copy taken under the lock, so the callers can inspect it freely. The a[p] in the
    // wait below adds missing paths to that copy, not to arrived_.
    auto arrived = [&] {
        std::lock_guard lock(mu_);
        return arrived_;
    };
    // The result of the wait is not used, because the loop below names the path that is missing.
    // The condition is >= 1, so a tracker that fired twice ends the wait at once and then fails
    // the exact count.
    testsupport::WaitFor(
        [&] {
            auto a = arrived();
            return std::all_of(bidder_paths.begin(), bidder_paths.end(), [&](auto& p) { return a[p] >= 1; });
        },
        10s);
    std::this_thread::sleep_for(500ms);  // a repeat would arrive by now
    const auto got = arrived();
    for (const auto& path : bidder_paths) {
        // `got` is const and has no operator[]; a path that never arrived counts as 0.
        EXPECT_EQ(got.contains(path) ? got.at(path) : 0, 1) << path;
    }
    EXPECT_FALSE(got.contains("/t/error")) << "error tracker fired";
    EXPECT_FALSE(got.contains("/t/click"));

    // Each of our links the page asked for once: both impressions and one tracking link per event.
    std::map<std::string, int> ours;
    for (const auto& r : output.at("requests").as_array()) {
        const std::string url(r.as_string());
        if (url.starts_with(Ours()) && url.find("/vast_wrapper?") == std::string::npos) {
            ++ours[OurLink(url.substr(Ours().size() - 1))];
        }
    }
    // The whole maps are compared, so an additional link fails as surely as a missing or repeated
    // one. The quartile events are lower case in the service's links, while "creativeView" keeps
    // its capital.
    const std::map<std::string, int> expected = {{"/imp_url", 1},
                                                 {"/billing_notice", 1},
                                                 {"/vast_tracking creativeView", 1},
                                                 {"/vast_tracking start", 1},
                                                 {"/vast_tracking firstquartile", 1},
                                                 {"/vast_tracking midpoint", 1},
                                                 {"/vast_tracking thirdquartile", 1},
                                                 {"/vast_tracking complete", 1},
                                                 {"/vast_tracking mute", 1},
                                                 {"/vast_tracking unmute", 1},
                                                 {"/vast_tracking pause", 1},
                                                 {"/vast_tracking resume", 1}};
    EXPECT_EQ(ours, expected) << json::serialize(output.at("requests"));

    // The rows: one VAST event row per event, and the win.
    std::string vast;
    std::string wins;
    testsupport::WaitFor(
        [&] {
            // Summed per event, so the result does not depend on how many rows an event's count is
            // spread over. Each event makes one line, hence the wait for ten newlines.
            vast = QueryTsv("SELECT event, sum(count) FROM " + db_ +
                            ".ssp_vx_vast_stats GROUP BY event ORDER BY event");
            wins = QueryTsv("SELECT bidderid, banner_type, win_count FROM " + db_ + ".ssp_vx_win_stats");
            return std::count(vast.begin(), vast.end(), '\n') >= 10 && !wins.empty();
        },
        15s);
    EXPECT_EQ(vast,
              "complete\t1\ncreativeView\t1\nfirstquartile\t1\nmidpoint\t1\nmute\t1\npause\t1\nresume\t1\n"
              "start\t1\nthirdquartile\t1\nunmute\t1\n");
    // One line only: bidder 7 from the request in Win(), a video, one win. The tests of the suite
    // share the database, so a win row caused by the corpus test would show up here too.
    EXPECT_EQ(wins, "7\tvideo\t1\n");
}

}  // namespace
