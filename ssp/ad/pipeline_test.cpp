/*
 * Runs whole ad requests through Ssp_adprocessing, and one bare round through AskAndAuction,
 * against a fake outside world held in memory. A test fills FakeWorld's tables with answers,
 * outcomes and delays per bidder URL, builds its request from Request, Entry and Answer, and
 * drives the coroutine on an io_context of its own until no work is left. The edges write down
 * what they are asked, so the checks compare event order, bodies, stored documents and loss links
 * with the returned ads. Log lines go to the fixture through a process-wide sink. Metrics counters
 * are process-wide too, so tests that read them use DSP ids of their own or compare a scrape
 * before with one after.
 */
#include "ssp/ad/pipeline.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ssp/ad/answer_body.h"
#include "ssp/ad/links.h"
#include "ssp/ad/run_values.h"
#include "ssp/ad/store_wait.h"
#include "ssp/logger/logger.h"
#include "ssp/metrics/metrics.h"
#include "ssp/metrics/samples.h"

namespace ad {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// With a zero or negative `d` this finishes without arming a timer, so a store with no delay
// answers at once and never gives the loop a turn.
asio::awaitable<void> Delay(std::chrono::milliseconds d) {
    if (d > 0ms) {
        asio::steady_timer timer(co_await asio::this_coro::executor, d);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

// Records what the run asks of the outside world and answers per bidder URL.
struct FakeWorld {
    // The arguments of one bidder call, kept by value because the call's own strings are gone when
    // the test looks at them.
    struct Call {
        std::string body, url, version;
        std::int64_t tmax = 0;
        std::optional<std::int64_t> gzip;
    };
    std::map<std::string, std::string> answers;               // url -> body
    std::map<std::string, curl::CallOutcome> outcomes;        // url -> how the call ends (answered)
    std::map<std::string, std::chrono::milliseconds> delays;  // url -> time before the answer
    config::BidderFanout fanout = config::BidderFanout::kSequential;
    // Calls begun but not yet answered, and the highest that number ever got. Plain ints are
    // enough because one thread runs the loop.
    int in_flight = 0, most_in_flight = 0;
    std::vector<std::string> events;  // every edge call, in order
    std::vector<Call> calls;
    std::vector<std::pair<std::string, std::string>> saved, overlays;  // key, markup
    boost::system::error_code store_error;      // what every store answers
    std::chrono::milliseconds store_delay{0};  // and after how long
    std::vector<std::string> losses;  // loss links handed on

    // The lambdas hold `this`, so the world must outlive the edges and the run that uses them.
    // Answers, outcomes and delays are looked up when a call happens, but `fanout` is copied here
    // and must be set before.
    PipelineEdges Edges() {
        PipelineEdges e;
        // A fixed id lets the tests spell out rows, links and store keys in full.
        e.new_request_id = [] { return std::string("11111111-2222-4333-8444-555555555555"); };
        e.track_request = [this](std::string_view id, const customapi::CustomRequest&,
                                 const std::vector<std::string>& cur, std::int64_t dsp,
                                 std::string_view type) -> asio::awaitable<void> {
            // Gives rows such as "request <id> 1 banner USD": the DSP id, the banner type and the
            // first currency only, or nothing after the last space when the entry has no currency.
            events.push_back("request " + std::string(id) + " " + std::to_string(dsp) + " " +
                             std::string(type) + " " + (cur.empty() ? "" : cur.front()));
            co_return;
        };
        e.send_request = [this](std::string body, std::string url, std::string ver, std::int64_t tmax,
                                std::optional<std::int64_t> gzip) -> asio::awaitable<curl::BidderCall> {
            events.push_back("send " + url);
            calls.push_back({body, url, ver, tmax, gzip});
            // Counted up before the delay and down after it. A call without a delay never suspends
            // in between, so calls made at once only show as overlapping when their URLs have an
            // entry in `delays`.
            most_in_flight = std::max(most_in_flight, ++in_flight);
            if (auto d = delays.find(url); d != delays.end()) {
                asio::steady_timer timer(co_await asio::this_coro::executor, d->second);
                co_await timer.async_wait(asio::use_awaitable);
            }
            --in_flight;
            auto outcome = outcomes.find(url);
            // A URL missing from `answers` gets an empty body, because operator[] creates the
            // entry, and one missing from `outcomes` counts as answered. An unlisted bidder
            // therefore behaves like one that returns no content.
            co_return curl::BidderCall{
                answers[url], outcome == outcomes.end() ? curl::CallOutcome::kAnswered : outcome->second};
        };
        e.track_response = [this](std::string_view id, std::int64_t dsp, std::int64_t zone,
                                  std::string_view type) {
            events.push_back("response " + std::string(id) + " " + std::to_string(dsp) + " " +
                             std::to_string(zone) + " " + std::string(type));
        };
        e.save_vast = [this](std::string markup,
                             std::string key) -> asio::awaitable<boost::system::error_code> {
            // Noted before the wait and whatever the result, so `saved` lists the attempts to
            // store and not the successes.
            saved.emplace_back(key, markup);
            co_await Delay(store_delay);
            co_return store_error;
        };
        e.store_overlay = [this](std::string key,
                                 std::string markup) -> asio::awaitable<boost::system::error_code> {
            overlays.emplace_back(key, markup);
            co_await Delay(store_delay);
            co_return store_error;
        };
        e.loss_notices = [this](const std::vector<std::string>& links) {
            // Appends, so links from several calls or several runs of one world would add up.
            losses.insert(losses.end(), links.begin(), links.end());
        };
        e.links = {"ads.example", 8979, "k"};
        e.keys = {"auction-key-1", "openrtb-key-2"};
        e.fanout = fanout;
        return e;
    }

    // `edges` and `req` are only referenced by the coroutine, so both must live until ctx.run()
    // returns. That happens when the loop has no work left, which takes in anything the run left
    // going on it. f.get() then hands over the output or rethrows what the coroutine threw.
    PipelineOutput Run(const customapi::CustomRequest& req) {
        asio::io_context ctx;
        const PipelineEdges edges = Edges();
        auto f = asio::co_spawn(ctx, Ssp_adprocessing(req, edges), asio::use_future);
        ctx.run();
        return f.get();
    }

    // The same for a sale. `sale` is passed on by reference too and must stay unchanged until the
    // loop has ended.
    PipelineOutput Run(const customapi::CustomRequest& req, const SaleTerms& sale) {
        asio::io_context ctx;
        const PipelineEdges edges = Edges();
        auto f = asio::co_spawn(ctx, Ssp_adprocessing(req, edges, sale), asio::use_future);
        ctx.run();
        return f.get();
    }
};

// A DSP entry asking for a first-price auction (AT 1) in USD. The URL need not be a real address:
// it is the key into the world's tables. The default version "2.5" is one whose answers the
// auction reads.
customapi::Dsp Entry(std::int64_t id, std::string url, std::string ver = "2.5") {
    customapi::Dsp d;
    d.ID = id;
    d.Ver = std::move(ver);
    d.Ping_url = std::move(url);
    d.AT = 1;
    d.Cur = {"USD"};
    return d;
}

// One impression, "1", with an empty banner object, which is why the rows say "banner". Without
// `site` the request has no Site at all, and the zone in the rows is then 0.
customapi::CustomRequest Request(std::optional<std::string> site) {
    customapi::CustomRequest r;
    r.ID = "req-1";
    r.TMax = 300;
    r.Imp.emplace_back().ID = "1";
    r.Imp.back().Banner.emplace();
    if (site) {
        r.Site.emplace().ID = *site;
    }
    return r;
}

// An answer with a single bid on impression "1" and no currency named. std::to_string writes six
// decimals, so 2.5 goes out as 2.500000. `adm` is pasted in as it is, so quotes in it must already
// be escaped for JSON.
std::string Answer(const std::string& id, double price, const std::string& adm = "<div>ad</div>") {
    return R"({"id":")" + id + R"(","seatbid":[{"seat":"s","bid":[{"impid":"1","price":)" +
           std::to_string(price) + R"(,"adid":"a","cid":"c","adm":")" + adm +
           R"(","nurl":"https://dsp/win"}]}]})";
}

class Quiet : public ::testing::Test {
  protected:
    void SetUp() override {
        // The sink is shared by the whole process. The prefix "out " or "log " keeps apart what
        // went to standard output and what went to the service log.
        logger::SetSinkForTesting([this](logger::Output o, std::string_view line) {
            lines.emplace_back(std::string(o == logger::Output::kStdOut ? "out " : "log ") +
                               std::string(line));
        });
    }
    // The sink's lambda holds `this`. Left in place, the next line logged after this test would be
    // written into a destroyed fixture.
    void TearDown() override { logger::SetSinkForTesting({}); }
    std::vector<std::string> lines;
};

using Pipeline = Quiet;

TEST_F(Pipeline, SiteSixRecordsEveryRequestAndCallsNobody) {
    FakeWorld world;
    auto req = Request("6");
    req.Dsp = {Entry(1, "u1"), Entry(2, "u2"), Entry(3, "u3")};
    const auto out = world.Run(req);
    EXPECT_TRUE(out.ads.empty());
    EXPECT_TRUE(world.calls.empty());
    const std::string id = "11111111-2222-4333-8444-555555555555";
    // Comparing the whole event list also proves that no send and no response row slipped in
    // between the request rows.
    EXPECT_EQ(world.events,
              (std::vector<std::string>{"request " + id + " 1 banner USD", "request " + id + " 2 banner USD",
                                        "request " + id + " 3 banner USD"}));
}

TEST_F(Pipeline, CountsEveryCallByItsEndAndTheWinsPerDsp) {
    // DSP ids of their own so the process-wide counters start at zero for them.
    FakeWorld world;
    // "nobid" answers with an empty seat list and "nocontent" with an empty body. Both belong to
    // DSP 9103 and both must count as no_bid, which makes its two.
    world.answers = {{"bid", Answer("r1", 2.5)},
                     {"low", Answer("r2", 1.0)},
                     {"nobid", R"({"id":"r3","seatbid":[]})"},
                     {"nocontent", ""},
                     {"late", ""},
                     {"broken", ""},
                     {"error", "<html>oops</html>"},
                     {"huge", ""}};
    world.outcomes = {{"late", curl::CallOutcome::kTimeout},
                      {"broken", curl::CallOutcome::kTransportError},
                      {"error", curl::CallOutcome::kHttpError},
                      {"huge", curl::CallOutcome::kOversized}};
    auto req = Request("12");
    // 9101 is listed twice with the same URL, so it is called twice and bids twice at 2.5, yet
    // there is one impression to win: two calls, two bids, one win.
    req.Dsp = {Entry(9101, "bid"),       Entry(9102, "low"),  Entry(9103, "nobid"),
               Entry(9103, "nocontent"), Entry(9104, "late"), Entry(9104, "broken"),
               Entry(9105, "error"),     Entry(9105, "huge"), Entry(9101, "bid")};
    ASSERT_EQ(world.Run(req).ads.size(), 1u);
    const auto s = metrics::ParseSamples(metrics::Scrape());
    // A series that was never exported reads as -1, so a check for 0 passes only if the series is
    // there with the value 0, as for the wins of 9102 below.
    auto v = [&](const std::string& series) { return s.count(series) ? s.at(series) : -1.0; };
    auto answers = [&](int dsp, const char* kind) {
        return v("orvane_dsp_answers_total{dsp=\"" + std::to_string(dsp) + "\",kind=\"" + kind + "\"}");
    };
    EXPECT_EQ(v("orvane_dsp_calls_total{dsp=\"9101\"}"), 2);
    EXPECT_EQ(answers(9101, "bid"), 2);
    EXPECT_EQ(v("orvane_dsp_bids_total{dsp=\"9101\"}"), 2);
    EXPECT_EQ(answers(9102, "bid"), 1);
    EXPECT_EQ(answers(9103, "no_bid"), 2);
    EXPECT_EQ(answers(9104, "timeout"), 1);
    EXPECT_EQ(answers(9104, "transport_error"), 1);
    EXPECT_EQ(answers(9105, "http_error"), 1);
    EXPECT_EQ(answers(9105, "oversized"), 1);
    // Calls that fail are timed as well: both calls of 9105, the HTTP error and the oversized
    // answer, are in the count.
    EXPECT_EQ(v("orvane_dsp_call_duration_seconds_count{dsp=\"9105\"}"), 2);
    // One impression: the first 2.5 bid wins, equal and lower bids lose.
    EXPECT_EQ(v("orvane_dsp_wins_total{dsp=\"9101\"}"), 1);
    EXPECT_EQ(v("orvane_dsp_wins_total{dsp=\"9102\"}"), 0);
    EXPECT_DOUBLE_EQ(v("orvane_dsp_won_price_total{dsp=\"9101\"}"), 2.5);
}

TEST_F(Pipeline, EntriesInTurnWithRowsAndTheBestBidWins) {
    FakeWorld world;
    world.answers = {{"u1", Answer("r1", 1.0)}, {"u2", ""}, {"u3", Answer("r3", 3.0)}};
    // A site id that is not wholly a number gives zone 0 in the response rows and in the beacon.
    // The plain "12" used in a later test gives zone 12.
    auto req = Request("12ab");
    req.Dsp = {Entry(1, "u1"), Entry(2, "u2"), Entry(3, "u3")};
    // Set on the last entry only, to see that the value reaches that entry's call.
    req.Dsp[2].Gzip = 1;
    const auto out = world.Run(req);
    const std::string id = "11111111-2222-4333-8444-555555555555";
    EXPECT_EQ(world.events,
              (std::vector<std::string>{
                  "request " + id + " 1 banner USD", "send u1", "response " + id + " 1 0 banner",
                  "request " + id + " 2 banner USD", "send u2",  // empty answer: no row
                  "request " + id + " 3 banner USD", "send u3", "response " + id + " 3 0 banner"}));
    ASSERT_EQ(world.calls.size(), 3u);
    // The request's own tmax of 300 arrives whole: it lies under the ceiling of 3000 ms, and with
    // answers that come at once the 5 second deadline is far off.
    EXPECT_EQ(world.calls[2].tmax, 300);
    EXPECT_EQ(world.calls[2].gzip, 1);
    ASSERT_EQ(out.ads.size(), 1u);
    const auto& w = out.ads.at("1");
    EXPECT_EQ(w.ID, "r3");
    EXPECT_EQ(w.Bidderid, 3);
    // The price is per thousand impressions and the beacon carries that of a single one: 3.0 /
    // 1000 = 0.003. The link ends at "&t=" because what follows is not fixed.
    EXPECT_NE(
        w.Adm.find("<img src=https://ads.example/imp_url?bannerid=a&campaignid=c&zoneid=0&id=r3&requestid=" +
                   id + "&bidderid=3&banner_type=banner&won_price=0.003&t="),
        std::string::npos)
        << w.Adm;
    EXPECT_EQ(w.NURL.rfind("https://ads.example:8979/win_notice?id=r3&bidderid=3&nurl=", 0), 0u);
    // The request and answer lines on standard output.
    ASSERT_GE(lines.size(), 2u);
    // Requests are printed before their answers, so the first entry's pair comes first. The answer
    // is printed exactly as it was received.
    EXPECT_EQ(lines[0].rfind("out Req {\"id\":\"req-1\"", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], "out Res " + Answer("r1", 1.0) + "\n");
}

TEST_F(Pipeline, AnswersThatDoNotDecode) {
    FakeWorld world;
    world.answers = {
        {"html", "<html><body>500 Internal Server Error</body></html>"},
        // A wrong-typed field keeps the rest of the answer: this bid takes part.
        {"partial", R"({"id":"p","BIDID":7,"SeatBid":[{"bid":[{"impid":"1","price":2,"adm":"x"}]}]})"}};
    auto req = Request(std::nullopt);
    req.Dsp = {Entry(1, "html"), Entry(2, "partial")};
    const auto out = world.Run(req);
    const std::string id = "11111111-2222-4333-8444-555555555555";
    // An answer that is not JSON still gets its response row: the row depends on there being a
    // body, not on whether it decodes.
    EXPECT_EQ(std::count(world.events.begin(), world.events.end(), "response " + id + " 1 0 banner"), 1);
    EXPECT_EQ(std::count(world.events.begin(), world.events.end(), "response " + id + " 2 0 banner"), 1);
    ASSERT_EQ(out.ads.size(), 1u);
    EXPECT_EQ(out.ads.at("1").ID, "p");
    // "BIDID" holds a number where text is expected, so the field stays empty while the bid beside
    // it still wins. "SeatBid" being read shows that the spelling of keys may differ in case.
    EXPECT_EQ(out.ads.at("1").BidID, "");
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.rfind("log ", 0) == 0 && l.find(": Error : ") != std::string::npos;
                            }),
              2);
}

TEST_F(Pipeline, EachEntryGetsItsOwnFieldsAndNoEarlierSource) {
    FakeWorld world;
    auto req = Request("7");
    req.Dsp = {Entry(1, "u1"), Entry(2, "u2", "2.4"), Entry(3, "u3")};
    // Only the first entry has a source. The bodies for the second and third must not carry it,
    // which would happen if one bid request were reused without clearing what the entry before had
    // set.
    req.Dsp[0].Source.emplace().TID = "tid-1";
    req.Dsp[0].AT = 2;
    req.Dsp[1].Cur = {"EUR"};
    // The only bidder that answers, and its 9.0 would win if it were read. Because it speaks
    // version 2.4 the output stays empty and the single response row is its own.
    world.answers = {{"u2", Answer("r2", 9.0)}};
    const auto out = world.Run(req);
    ASSERT_EQ(world.calls.size(), 3u);
    EXPECT_NE(world.calls[0].body.find(R"("source":{"tid":"tid-1"})"), std::string::npos)
        << world.calls[0].body;
    EXPECT_NE(world.calls[0].body.find(R"("at":2)"), std::string::npos);
    EXPECT_EQ(world.calls[1].body.find("source"), std::string::npos) << world.calls[1].body;
    EXPECT_NE(world.calls[1].body.find(R"("cur":["EUR"])"), std::string::npos) << world.calls[1].body;
    EXPECT_EQ(world.calls[1].version, "2.4");
    EXPECT_EQ(world.calls[2].body.find("source"), std::string::npos);
    // Another version's answer (not 2.5 or 2.6) is counted but never read into the auction.
    EXPECT_TRUE(out.ads.empty());
    EXPECT_EQ(std::count_if(world.events.begin(), world.events.end(),
                            [](const std::string& e) { return e.rfind("response", 0) == 0; }),
              1);
}

TEST_F(Pipeline, VastWinnersAreStoredAndOverlaysAwaited) {
    FakeWorld world;
    // The backslashes are JSON escapes, since the document is pasted into an answer body. After
    // decoding the markup has plain quotes, as the check on Adm further down expects.
    const std::string linear =
        R"(<VAST version=\"4.1\"><Ad><InLine><Creatives><Creative><Linear></Linear></Creative></Creatives></InLine></Ad></VAST>)";
    const std::string overlay =
        R"(<VAST version=\"4.1\"><Ad><InLine><Creatives><Creative><NonLinearAds></NonLinearAds></Creative></Creatives></InLine></Ad></VAST>)";
    world.answers = {
        {"u1", R"({"id":"r1","seatbid":[{"bid":[{"impid":"1","price":1,"adid":"a","cid":"c","adm":")" +
                   linear + R"("}]},{"bid":[{"impid":"2","price":1,"adid":"b","cid":"c","adm":")" + overlay +
                   R"("}]}]})"}};
    auto req = Request("5");
    req.Dsp = {Entry(1, "u1")};
    const auto out = world.Run(req);
    ASSERT_EQ(out.ads.size(), 2u);
    ASSERT_EQ(world.saved.size(), 2u);
    // The run's request id, not the bidder's "r1", and a digest of bidder, impression, adid and cid.
    const std::string run = "11111111-2222-4333-8444-555555555555";
    EXPECT_EQ(world.saved[0].first, "orvane:vast:doc:" + run + ":64bc19cdc1cf60a00f9a1dec5edbfdfd");
    EXPECT_EQ(world.saved[1].first, "orvane:vast:doc:" + run + ":1f79880cebf47f95137a1280915b649a");
    // Both documents are saved, but only the one with NonLinearAds also goes to the overlay store.
    // Its overlay key ends in the same digest as its document key, so the two belong visibly to
    // one winner.
    ASSERT_EQ(world.overlays.size(), 1u);
    EXPECT_EQ(world.overlays[0].first, "orvane:vast:overlay:" + run + ":1f79880cebf47f95137a1280915b649a");
    EXPECT_NE(world.overlays[0].second.find("<NonLinearAds>"), std::string::npos);
    EXPECT_EQ(out.ads.at("1").Adm.rfind("<VAST version=\"4.1\"><Ad id=\"a:0.0-0\" >", 0), 0u);
    // In the link the key is percent-encoded, each ":" as "%3A", so it stays a single query value.
    EXPECT_NE(out.ads.at("2").Adm.find("overlaykey=orvane%3Avast%3Aoverlay%3A" + run +
                                       "%3A1f79880cebf47f95137a1280915b649a]]>"),
              std::string::npos);
}

TEST_F(Pipeline, VastWinnersWhoseDocumentCannotBeStoredAreNotSold) {
    const std::string linear =
        R"(<VAST version=\"4.1\"><Ad><InLine><Creatives><Creative><Linear></Linear></Creative></Creatives></InLine></Ad></VAST>)";
    const std::string overlay =
        R"(<VAST version=\"4.1\"><Ad><InLine><Creatives><Creative><NonLinearAds></NonLinearAds></Creative></Creatives></InLine></Ad></VAST>)";
    // Neither in-line nor wrapper: handed out as it is, so its stored copy is not needed.
    const std::string unwrapped = R"(<VAST version=\"4.1\"><Ad></Ad></VAST>)";
    struct Case {
        const char* name;
        boost::system::error_code error;
        std::chrono::milliseconds delay;
        std::set<std::string> sold;
    };
    const auto refused = make_error_code(boost::asio::error::connection_refused);
    // Impression "3" is sold in every case, as its markup does not depend on the store. The slow
    // case outlasts the allowed wait by 200 ms and so loses "1" and "2" just as a refused store
    // does. A delay of 20 ms stays within the wait and loses nothing.
    for (const auto& c : {Case{"stored", {}, 0ms, {"1", "2", "3"}}, Case{"refused", refused, 0ms, {"3"}},
                          Case{"too slow", {}, kDocumentStoreWait + 200ms, {"3"}},
                          Case{"slow but in time", {}, 20ms, {"1", "2", "3"}}}) {
        FakeWorld world;
        world.store_error = c.error;
        world.store_delay = c.delay;
        world.answers = {{"u1", R"({"id":"r1","seatbid":[{"bid":[{"impid":"1","price":1,"adid":"a","cid":"c","adm":")" +
                                    linear + R"("}]},{"bid":[{"impid":"2","price":1,"adid":"b","cid":"c","adm":")" +
                                    overlay + R"("}]},{"bid":[{"impid":"3","price":1,"adid":"d","cid":"c","adm":")" +
                                    unwrapped + R"("}]}]})"}};
        auto req = Request("5");
        req.Dsp = {Entry(1, "u1")};
        const auto out = world.Run(req);
        std::set<std::string> sold;
        for (const auto& [imp, ad] : out.ads) {
            sold.insert(imp);
        }
        EXPECT_EQ(sold, c.sold) << c.name;
        // Storing is tried for all three winners even when it fails, so what is missing from the
        // output was dropped after the attempt.
        EXPECT_EQ(world.saved.size(), 3u) << c.name;
    }
}

// The statistics rows of one kind ("request" or "response") in their order.
std::vector<std::string> Rows(const std::vector<std::string>& events, const std::string& kind) {
    std::vector<std::string> rows;
    // The space after the kind makes it match as a whole word, and copy_if keeps the order, which
    // the callers compare.
    std::copy_if(events.begin(), events.end(), std::back_inserter(rows),
                 [&](const std::string& e) { return e.starts_with(kind + " "); });
    return rows;
}

// The captured lines with service log entries stripped of their date and time.
std::vector<std::string> Messages(const std::vector<std::string>& lines) {
    std::vector<std::string> messages;
    for (const auto& l : lines) {
        // Cuts up to the first ": ". The colons inside a time have no space after them and are
        // passed over. Lines from standard output are kept whole.
        messages.push_back(l.starts_with("log ") ? "log " + l.substr(l.find(": ") + 2) : l);
    }
    return messages;
}

TEST_F(Pipeline, AtOnceGivesWhatOneAfterAnotherGives) {
    using namespace std::chrono_literals;
    // Later entries answer first, so the answers come in out of list order.
    const std::map<std::string, std::string> answers = {
        {"first", Answer("r1", 1.0)},       {"nobid", ""},
        {"html", "<html>500</html>"},       {"second-price", Answer("r4", 2.0)},
        {"old-version", Answer("r5", 9.0)}, {"best", Answer("r6", 3.0)},
    };
    const std::map<std::string, std::chrono::milliseconds> delays = {
        {"first", 40ms},        {"nobid", 30ms},      {"html", 20ms},
        {"second-price", 10ms}, {"old-version", 5ms}, {"best", 5ms}};
    auto req = Request("12");
    req.Dsp = {Entry(1, "first"),
               Entry(2, "nobid"),
               Entry(3, "html"),
               Entry(4, "second-price"),
               Entry(5, "old-version", "2.4"),
               Entry(6, "best")};
    // AT 2 asks for a second-price auction. With entries 4 and 6 set so, and a buffer on entry 4,
    // the comparison of both ways of asking covers that pricing as well.
    req.Dsp[3].AT = 2;
    req.Dsp[3].SeconBidBuffer = 0.25;
    req.Dsp[5].AT = 2;

    struct Outcome {
        std::string ads;
        std::vector<std::string> requests, responses, lines;
        std::vector<std::string> bodies;
        int most_in_flight = 0;
    };
    auto run = [&](config::BidderFanout fanout) {
        // Both runs write to the same fixture member, so the second would otherwise also hold the
        // lines of the first.
        lines.clear();
        FakeWorld world;
        world.answers = answers;
        world.delays = delays;
        world.fanout = fanout;
        Outcome o;
        o.ads = AdsBody(world.Run(req).ads);
        // The rows are compared unsorted because their list order is promised either way. Lines
        // and bodies are sorted before comparing, since their order may differ when the bidders
        // are asked at once.
        o.requests = Rows(world.events, "request");
        o.responses = Rows(world.events, "response");
        o.lines = Messages(lines);
        std::sort(o.lines.begin(), o.lines.end());
        for (const auto& c : world.calls) {
            // The URL in front ties a body to its entry, so two entries that swapped bodies would
            // be noticed even after sorting.
            o.bodies.push_back(c.url + " " + c.body);
        }
        std::sort(o.bodies.begin(), o.bodies.end());
        o.most_in_flight = world.most_in_flight;
        return o;
    };
    const Outcome one_by_one = run(config::BidderFanout::kSequential);
    const Outcome at_once = run(config::BidderFanout::kParallel);
    EXPECT_EQ(one_by_one.most_in_flight, 1);
    // All six URLs have a delay, so the six calls are open together before the first one answers.
    EXPECT_EQ(at_once.most_in_flight, 6);
    EXPECT_EQ(at_once.ads, one_by_one.ads);
    // Guards against two runs that agree only because both are empty. It also shows that the 3.0
    // bid won although the version 2.4 entry answered with 9.0.
    EXPECT_NE(one_by_one.ads.find(R"("id":"r6")"), std::string::npos) << one_by_one.ads;
    EXPECT_EQ(at_once.requests, one_by_one.requests);
    EXPECT_EQ(at_once.responses, one_by_one.responses);
    EXPECT_EQ(at_once.lines, one_by_one.lines);
    EXPECT_EQ(at_once.bodies, one_by_one.bodies);
    const std::string id = "11111111-2222-4333-8444-555555555555";
    std::vector<std::string> want_requests, want_responses;
    for (const char* dsp : {"1", "2", "3", "4", "5", "6"}) {
        want_requests.push_back("request " + id + " " + dsp + " banner USD");
        if (std::string(dsp) != "2") {  // the no-bid answers nothing worth a row
            want_responses.push_back("response " + id + " " + dsp + " 12 banner");
        }
    }
    EXPECT_EQ(one_by_one.requests, want_requests);
    EXPECT_EQ(one_by_one.responses, want_responses);
}

TEST_F(Pipeline, AtOnceRecordsEveryRequestBeforeTheFirstCall) {
    FakeWorld world;
    world.fanout = config::BidderFanout::kParallel;
    world.answers = {{"u1", Answer("r1", 1.0)}, {"u2", Answer("r2", 2.0)}};
    auto req = Request("3");
    req.Dsp = {Entry(1, "u1"), Entry(2, "u2")};
    world.Run(req);
    const std::string id = "11111111-2222-4333-8444-555555555555";
    // Asked at once, both request rows come before any call, and the response rows follow both
    // calls in list order. One after another, each entry would finish its row, call and response
    // before the next began.
    EXPECT_EQ(world.events,
              (std::vector<std::string>{"request " + id + " 1 banner USD", "request " + id + " 2 banner USD",
                                        "send u1", "send u2", "response " + id + " 1 3 banner",
                                        "response " + id + " 2 3 banner"}));

    // Site "6" asks nobody at once either.
    FakeWorld quiet;
    quiet.fanout = config::BidderFanout::kParallel;
    // The first run is over, so the request can be changed and used again. The two events expected
    // below are the request rows, which site "6" still gets.
    req.Site->ID = "6";
    EXPECT_TRUE(quiet.Run(req).ads.empty());
    EXPECT_TRUE(quiet.calls.empty());
    EXPECT_EQ(quiet.events.size(), 2u);
}

TEST_F(Pipeline, TrafficLinesOffLeaveOutOnlyRequestsAndAnswers) {
    auto req = Request("12");
    req.Dsp = {Entry(1, "u1"), Entry(2, "html")};
    auto run = [&](bool traffic) {
        lines.clear();
        logger::SetTrafficLines(traffic);
        FakeWorld world;
        world.answers = {{"u1", Answer("r1", 1.0)}, {"html", "<html>500</html>"}};
        world.Run(req);
        // The switch is process-wide. It is put back before anything is checked, so a failing
        // check cannot leave it off for the tests that follow.
        logger::SetTrafficLines(true);
        return Messages(lines);
    };
    const auto on = run(true);
    const auto off = run(false);
    std::vector<std::string> on_without_traffic;
    std::copy_if(on.begin(), on.end(), std::back_inserter(on_without_traffic), [](const std::string& l) {
        return !l.starts_with("out Req ") && !l.starts_with("out Res ");
    });
    // Two entries with two lines each make four. The message about the HTML that does not decode
    // is not a traffic line, so it must be in both lists.
    EXPECT_EQ(on.size(), on_without_traffic.size() + 4);  // two requests, two answers
    EXPECT_EQ(off, on_without_traffic);
}

// A sale: each bidder's body carries the chain and the privacy signals in its
// version's places; invalid bids are counted and their loss links say why; the
// winner's beacon carries its price in the exchange's currency.
TEST_F(Pipeline, ASaleChecksBidsComparesConvertedAndCarriesTheChain) {
    FakeWorld world;
    // The loss link holds the ${AUCTION_LOSS} macro, so the reason a bid was turned down can be
    // read from the link that is handed on.
    auto answer = [](const std::string& cur, double price, const std::string& imp) {
        return R"({"id":"r","cur":")" + cur + R"(","seatbid":[{"seat":"s","bid":[{"impid":")" + imp +
               R"(","price":)" + std::to_string(price) +
               R"(,"adid":"a","adm":"<div>ad</div>","lurl":"https://dsp/l?r=${AUCTION_LOSS}"}]}]})";
    };
    world.answers = {{"usd", answer("USD", 2.10, "1")},
                     {"eur", answer("EUR", 1.70, "1")},  // 2.125 USD: beats 2.10 once converted
                     {"low", answer("USD", 0.50, "1")},
                     {"stray", answer("USD", 9.0, "7")}};
    auto req = Request("12");
    req.Imp[0].BidFloor = 1.0;
    req.Imp.emplace_back().ID = "2";
    req.Regs.emplace().Gdpr = 1;
    req.Dsp = {Entry(9201, "usd"), Entry(9202, "eur", "2.6"), Entry(9203, "low"), Entry(9204, "stray")};
    req.Dsp[1].Cur = {"EUR"};
    SaleTerms sale;
    sale.account_floor = 0.75;  // below the impression's own: not used
    sale.schain = R"({"complete":1,"nodes":[],"ver":"1.0"})";
    // One USD is 0.8 EUR, so a price in EUR is divided by 0.8: 1.70 / 0.8 = 2.125 USD.
    sale.rates = currency::LoadRates(R"({"conversions":{"USD":{"EUR":0.8}}})").rates;
    // Other tests in the same process may already have raised these counters, so only the growth
    // between two scrapes is checked.
    const auto before = metrics::ParseSamples(metrics::Scrape());
    const auto out = world.Run(req, sale);

    ASSERT_EQ(world.calls.size(), 4u);
    EXPECT_NE(world.calls[0].body.find(R"("source":{"ext":{"schain":{"complete":1,"nodes":[],"ver":"1.0"}}})"),
              std::string::npos) << world.calls[0].body;
    // The 2.5 entry carries chain and consent flag inside "ext". The 2.6 entry, checked further
    // down, has them directly under "source" and "regs".
    EXPECT_NE(world.calls[0].body.find(R"("regs":{"ext":{"gdpr":1}})"), std::string::npos);
    // Impression 1 keeps its own floor; impression 2, which names none, gets the account's.
    EXPECT_NE(world.calls[0].body.find(R"("banner":{},"bidfloor":1},{"id":"2","metric":[],"bidfloor":0.75})"),
              std::string::npos)
        << world.calls[0].body;
    EXPECT_NE(world.calls[1].body.find(R"("source":{"schain":{"complete":1,"nodes":[],"ver":"1.0"}})"),
              std::string::npos) << world.calls[1].body;
    EXPECT_NE(world.calls[1].body.find(R"("regs":{"gdpr":1})"), std::string::npos);

    ASSERT_EQ(out.ads.size(), 1u);
    const customapi::CustomResponse& w = out.ads.at("1");
    EXPECT_EQ(w.Bidderid, 9202);
    EXPECT_DOUBLE_EQ(w.Price, 1.70);  // its own price and currency go out
    EXPECT_EQ(w.Currency, "EUR");
    // The beacon has the converted price for one impression: 2.125 / 1000 = 0.002125. The ad
    // itself keeps 1.70 EUR.
    EXPECT_NE(w.Adm.find("won_price=0.002125"), std::string::npos) << w.Adm;

    // The displaced USD bid gets no notice; below the floor: 100; an impression the
    // request never had: 3.
    ASSERT_EQ(world.losses.size(), 2u);
    EXPECT_EQ(world.losses[0], LossLink(world.Edges().links, "r", 9203, "https://dsp/l?r=100"));
    // The stray bid of 9.0 is the highest of all, but it names impression "7", so it is turned
    // down and takes no part in the auction for "1".
    EXPECT_EQ(world.losses[1], LossLink(world.Edges().links, "r", 9204, "https://dsp/l?r=3"));
    const auto after = metrics::ParseSamples(metrics::Scrape());
    auto grew = [&](const std::string& series) {
        // `at` throws when a series is missing after the run, so even the reason that did not
        // occur here, "price", must be exported. A series missing before the run counts as 0.
        return after.at(series) - (before.count(series) ? before.at(series) : 0.0);
    };
    EXPECT_EQ(grew(R"(orvane_bids_rejected_total{reason="below_floor"})"), 1);
    EXPECT_EQ(grew(R"(orvane_bids_rejected_total{reason="impression"})"), 1);
    EXPECT_EQ(grew(R"(orvane_bids_rejected_total{reason="price"})"), 0);
    // A difference of two running sums of doubles need not be exactly 2.125, hence the tolerance.
    EXPECT_NEAR(grew(R"(orvane_dsp_won_price_total{dsp="9202"})"), 2.125, 1e-6);
}

TEST_F(Pipeline, NoEntriesNoAds) {
    FakeWorld world;
    EXPECT_TRUE(world.Run(Request("1")).ads.empty());
    EXPECT_TRUE(world.events.empty());
}

}  // namespace
}  // namespace ad

namespace ad {
namespace {

// The round both entry points share, with an entry point's own steps: its bodies,
// its rows, which answers the auction reads, and the answers it keeps.
TEST_F(Pipeline, AskAndAuctionTakesTheEntryPointsSteps) {
    FakeWorld world;
    world.answers["http://dsp/1"] = Answer("r1", 1.0);
    // The null in the bid list must be skipped without losing the bids after it. Impression "9"
    // belongs to no request here.
    world.answers["http://dsp/2"] =
        R"({"id":"r2","seatbid":[{"seat":"s","bid":[null,{"impid":"9","price":1},{"impid":"1","price":2,"adm":"<div>b</div>"}]}]})";
    world.answers["http://dsp/3"] = Answer("r3", 5.0);
    // AskAndAuction takes a span, so this vector has to stay in place until the loop has ended.
    const std::vector<customapi::Dsp> dsps = {Entry(1, "http://dsp/1"), Entry(2, "http://dsp/2", "2.6"),
                                             Entry(3, "http://dsp/3", "2.4")};
    RunValues run;
    run.request_id = "11111111-2222-4333-8444-555555555555";
    run.banner_type = "banner";
    std::vector<std::string> rows;
    std::map<std::int64_t, std::string> kept;
    RoundSteps steps;
    steps.body_for = [](const customapi::Dsp& dsp) { return "body " + std::to_string(dsp.ID); };
    steps.track_request = [&rows](const customapi::Dsp& dsp) -> asio::awaitable<void> {
        rows.push_back(std::to_string(dsp.ID));
        co_return;
    };
    // Here the entry point decides which answers count. The 5.0 bid of the "2.4" entry is the
    // highest, and it would win if this returned true for it.
    steps.reads_answer = [](const customapi::Dsp& dsp) { return dsp.Ver != "2.4"; };
    steps.keep_answer = [&kept](const customapi::Dsp& dsp, std::string answer) { kept[dsp.ID] = answer; };

    asio::io_context ctx;
    const PipelineEdges edges = world.Edges();
    // Without auction terms bids are not checked against a request, so the one on "9" can win. The
    // deadline of five seconds leaves the tmax of 120 ms untouched.
    auto f = asio::co_spawn(ctx, AskAndAuction(dsps, 120, run, steps, edges, nullptr, Clock::now() + 5s), asio::use_future);
    ctx.run();
    const AuctionResult auction = f.get();

    EXPECT_EQ(rows, (std::vector<std::string>{"1", "2", "3"}));
    ASSERT_EQ(world.calls.size(), 3u);
    EXPECT_EQ(world.calls[1].body, "body 2");
    EXPECT_EQ(world.calls[1].tmax, 120);
    // The "2.6" entry's answer took part and was kept; the "2.4" one was only recorded.
    EXPECT_EQ(kept.size(), 2u);
    // The text is kept as it was received, null bid included, and not as a rebuilt form of what
    // was decoded.
    EXPECT_EQ(kept[2], world.answers["http://dsp/2"]);
    // The "2.6" seat wins both impressions it bid on: 9 alone, 1 over the first entry's 1.0.
    ASSERT_EQ(auction.winners.count("9"), 1u);
    EXPECT_EQ(auction.winners.at("9").Bidderid, 2);
    EXPECT_EQ(auction.winners.at("9").Price, 1);
    ASSERT_EQ(auction.winners.count("1"), 1u);
    const customapi::CustomResponse& w = auction.winners.at("1");
    EXPECT_EQ(w.Bidderid, 2);
    EXPECT_EQ(w.Price, 2);
    // Counting starts at 0 and passes over the null: the bid on "9" is 0 and this one is 1.
    EXPECT_EQ(w.BidOrdinal, 1u);  // the second bid object of its answer (null is no bid object)
    // The bid names no nurl of its own, yet the winner has a win notice link, so the round returns
    // winners that are already rewritten.
    EXPECT_NE(w.NURL.find("/win_notice?"), std::string::npos);
}

}  // namespace
}  // namespace ad
