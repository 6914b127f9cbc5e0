#include "ssp/ad/pipeline.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <map>
#include <string>
#include <vector>

#include "ssp/ad/run_values.h"
#include "ssp/logger/logger.h"
#include "ssp/metrics/metrics.h"
#include "ssp/metrics/samples.h"

namespace ad {
namespace {

namespace asio = boost::asio;

// Records what the run asks of the outside world and answers per bidder URL.
struct FakeWorld {
    struct Call {
        std::string body, url, version;
        std::int64_t tmax = 0;
        std::optional<std::int64_t> gzip;
    };
    std::map<std::string, std::string> answers;         // url -> body
    std::map<std::string, curl::CallOutcome> outcomes;  // url -> how the call ends (answered)
    std::vector<std::string> events;                    // every edge call, in order
    std::vector<Call> calls;
    std::vector<std::pair<std::string, std::string>> saved, overlays;  // key, markup

    PipelineEdges Edges() {
        PipelineEdges e;
        e.new_request_id = [] { return std::string("11111111-2222-4333-8444-555555555555"); };
        e.track_request = [this](std::string id, const customapi::CustomRequest&,
                                 std::vector<std::string> cur, std::int64_t dsp,
                                 std::string type) -> asio::awaitable<void> {
            events.push_back("request " + id + " " + std::to_string(dsp) + " " + type + " " +
                             (cur.empty() ? "" : cur.front()));
            co_return;
        };
        e.send_request = [this](std::string body, std::string url, std::string ver, std::int64_t tmax,
                                std::optional<std::int64_t> gzip) -> asio::awaitable<curl::BidderCall> {
            events.push_back("send " + url);
            calls.push_back({body, url, ver, tmax, gzip});
            auto outcome = outcomes.find(url);
            co_return curl::BidderCall{
                answers[url], outcome == outcomes.end() ? curl::CallOutcome::kAnswered : outcome->second};
        };
        e.track_response = [this](std::string_view id, std::int64_t dsp, std::int64_t zone,
                                  std::string_view type) {
            events.push_back("response " + std::string(id) + " " + std::to_string(dsp) + " " +
                             std::to_string(zone) + " " + std::string(type));
        };
        e.save_vast = [this](std::string markup, std::string key) -> asio::awaitable<void> {
            saved.emplace_back(key, markup);
            co_return;
        };
        e.store_overlay = [this](std::string key,
                                 std::string markup) -> asio::awaitable<boost::system::error_code> {
            overlays.emplace_back(key, markup);
            co_return boost::system::error_code{};
        };
        e.links = {"ads.example", 8979, "k"};
        e.keys = {"auction-key-1", "openrtb-key-2"};
        return e;
    }

    PipelineOutput Run(const customapi::CustomRequest& req) {
        asio::io_context ctx;
        const PipelineEdges edges = Edges();
        auto f = asio::co_spawn(ctx, Ssp_adprocessing(req, edges), asio::use_future);
        ctx.run();
        return f.get();
    }
};

customapi::Dsp Entry(std::int64_t id, std::string url, std::string ver = "2.5") {
    customapi::Dsp d;
    d.ID = id;
    d.Ver = std::move(ver);
    d.Ping_url = std::move(url);
    d.AT = 1;
    d.Cur = {"USD"};
    return d;
}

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

std::string Answer(const std::string& id, double price, const std::string& adm = "<div>ad</div>") {
    return R"({"id":")" + id + R"(","seatbid":[{"seat":"s","bid":[{"impid":"1","price":)" +
           std::to_string(price) + R"(,"adid":"a","cid":"c","adm":")" + adm +
           R"(","nurl":"https://dsp/win"}]}]})";
}

class Quiet : public ::testing::Test {
  protected:
    void SetUp() override {
        logger::SetSinkForTesting([this](logger::Output o, std::string_view line) {
            lines.emplace_back(std::string(o == logger::Output::kStdOut ? "out " : "log ") +
                               std::string(line));
        });
    }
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
    EXPECT_EQ(world.events,
              (std::vector<std::string>{"request " + id + " 1 banner USD", "request " + id + " 2 banner USD",
                                        "request " + id + " 3 banner USD"}));
}

TEST_F(Pipeline, CountsEveryCallByItsEndAndTheWinsPerDsp) {
    // DSP ids of their own so the process-wide counters start at zero for them.
    FakeWorld world;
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
    req.Dsp = {Entry(9101, "bid"),       Entry(9102, "low"),  Entry(9103, "nobid"),
               Entry(9103, "nocontent"), Entry(9104, "late"), Entry(9104, "broken"),
               Entry(9105, "error"),     Entry(9105, "huge"), Entry(9101, "bid")};
    ASSERT_EQ(world.Run(req).ads.size(), 1u);
    const auto s = metrics::ParseSamples(metrics::Scrape());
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
    EXPECT_EQ(v("orvane_dsp_call_duration_seconds_count{dsp=\"9105\"}"), 2);
    // One impression: the first 2.5 bid wins, equal and lower bids lose.
    EXPECT_EQ(v("orvane_dsp_wins_total{dsp=\"9101\"}"), 1);
    EXPECT_EQ(v("orvane_dsp_wins_total{dsp=\"9102\"}"), 0);
    EXPECT_DOUBLE_EQ(v("orvane_dsp_won_price_total{dsp=\"9101\"}"), 2.5);
}

TEST_F(Pipeline, EntriesInTurnWithRowsAndTheBestBidWins) {
    FakeWorld world;
    world.answers = {{"u1", Answer("r1", 1.0)}, {"u2", ""}, {"u3", Answer("r3", 3.0)}};
    auto req = Request("12ab");
    req.Dsp = {Entry(1, "u1"), Entry(2, "u2"), Entry(3, "u3")};
    req.Dsp[2].Gzip = 1;
    const auto out = world.Run(req);
    const std::string id = "11111111-2222-4333-8444-555555555555";
    EXPECT_EQ(world.events,
              (std::vector<std::string>{
                  "request " + id + " 1 banner USD", "send u1", "response " + id + " 1 0 banner",
                  "request " + id + " 2 banner USD", "send u2",  // empty answer: no row
                  "request " + id + " 3 banner USD", "send u3", "response " + id + " 3 0 banner"}));
    ASSERT_EQ(world.calls.size(), 3u);
    EXPECT_EQ(world.calls[2].tmax, 300);
    EXPECT_EQ(world.calls[2].gzip, 1);
    ASSERT_EQ(out.ads.size(), 1u);
    const auto& w = out.ads.at("1");
    EXPECT_EQ(w.ID, "r3");
    EXPECT_EQ(w.Bidderid, 3);
    EXPECT_NE(
        w.Adm.find("<img src=https://ads.example/imp_url?bannerid=a&campaignid=c&zoneid=0&id=r3&requestid=" +
                   id + "&bidderid=3&banner_type=banner&won_price=0.003 width='0' height='0'/></div>"),
        std::string::npos)
        << w.Adm;
    EXPECT_EQ(w.NURL.rfind("https://ads.example:8979/win_notice?id=r3&bidderid=3&nurl=", 0), 0u);
    // The request and answer lines on standard output.
    ASSERT_GE(lines.size(), 2u);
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
    EXPECT_EQ(std::count(world.events.begin(), world.events.end(), "response " + id + " 1 0 banner"), 1);
    EXPECT_EQ(std::count(world.events.begin(), world.events.end(), "response " + id + " 2 0 banner"), 1);
    ASSERT_EQ(out.ads.size(), 1u);
    EXPECT_EQ(out.ads.at("1").ID, "p");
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
    req.Dsp = {Entry(1, "u1"), Entry(2, "u2", "2.6"), Entry(3, "u3")};
    req.Dsp[0].Source.emplace().TID = "tid-1";
    req.Dsp[0].AT = 2;
    req.Dsp[1].Cur = {"EUR"};
    world.answers = {{"u2", Answer("r2", 9.0)}};
    const auto out = world.Run(req);
    ASSERT_EQ(world.calls.size(), 3u);
    EXPECT_NE(world.calls[0].body.find(R"("source":{"tid":"tid-1"})"), std::string::npos)
        << world.calls[0].body;
    EXPECT_NE(world.calls[0].body.find(R"("at":2)"), std::string::npos);
    EXPECT_EQ(world.calls[1].body.find("source"), std::string::npos) << world.calls[1].body;
    EXPECT_NE(world.calls[1].body.find(R"("cur":["EUR"])"), std::string::npos) << world.calls[1].body;
    EXPECT_EQ(world.calls[1].version, "2.6");
    EXPECT_EQ(world.calls[2].body.find("source"), std::string::npos);
    // Another version's answer is counted but never read into the auction.
    EXPECT_TRUE(out.ads.empty());
    EXPECT_EQ(std::count_if(world.events.begin(), world.events.end(),
                            [](const std::string& e) { return e.rfind("response", 0) == 0; }),
              1);
}

TEST_F(Pipeline, VastWinnersAreStoredAndOverlaysAwaited) {
    FakeWorld world;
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
    EXPECT_EQ(world.saved[0].first, "a-c-r1");
    EXPECT_EQ(world.saved[1].first, "b-c-r1");
    ASSERT_EQ(world.overlays.size(), 1u);
    EXPECT_EQ(world.overlays[0].first, "b-c-overr1");
    EXPECT_NE(world.overlays[0].second.find("<NonLinearAds>"), std::string::npos);
    EXPECT_EQ(out.ads.at("1").Adm.rfind("<VAST version=\"4.1\"><Ad id=\"a:0.0-0\" >", 0), 0u);
    EXPECT_NE(out.ads.at("2").Adm.find("overlaykey=b-c-overr1"), std::string::npos);
}

TEST_F(Pipeline, NoEntriesNoAds) {
    FakeWorld world;
    EXPECT_TRUE(world.Run(Request("1")).ads.empty());
    EXPECT_TRUE(world.events.empty());
}

}  // namespace
}  // namespace ad
