// The two ways of asking DSPs, against the real binary: one after another and all
// at once give the same answers, rows and lines; at once, five slow DSPs cost one
// wait, not five. Traffic lines off leave out exactly the request and answer lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <regex>
#include <sstream>
#include <thread>

#include "ssp/clickConnect/test_query.h"
#include "ssp/curl/mock_dsp.h"
#include "tests/support/http_client.h"
#include "tests/support/service_process.h"
#include "tests/support/text.h"

namespace {

using curl::testing::Received;
using curl::testing::Reply;
using namespace std::chrono_literals;

// "/bid/<price>" bids on impression "1"; "/late/<ms>/<price>" does so after <ms>;
// "/nobid" 204; "/error" 500 with HTML; "/slow" answers after every tmax here.
Reply Route(const Received& r) {
    if (r.target == "/nobid") {
        return {.status = 204};
    }
    if (r.target == "/error") {
        return {.status = 500, .body = "<html><body>500 Internal Server Error</body></html>"};
    }
    // 700 ms lies beyond the default tmax of 300 ms, and beyond the 650 ms upper bound of the last
    // test, so a caller that waited for this answer would be noticed.
    if (r.target == "/slow") {
        return {.status = 200, .body = "{}", .delay = 700ms};
    }
    // One pattern serves both forms: "/late/30/bid/2" gives m[1] = "30" and m[2] = "2", while
    // "/bid/1.5" leaves m[1] unmatched and so gets no delay.
    static const std::regex bid("/(?:late/([0-9]+)/)?bid/([0-9.]+)");
    std::smatch m;
    if (!std::regex_match(r.target, m, bid)) {
        return {.status = 404};
    }
    const std::string price = m[2].str();
    // The price is also part of the response id and the ad id, so an answer shows which DSP's bid
    // it came from.
    return {.status = 200,
            .body = R"({"id":"resp-)" + price + R"(","seatbid":[{"seat":"s","bid":[{"impid":"1","price":)" +
                    price + R"(,"adid":"ad-)" + price +
                    R"(","cid":"c","adm":"<div>ad</div>","nurl":"https://dsp/win?p=${AUCTION_PRICE}",)"
                    R"("burl":"https://dsp/bill?p=${AUCTION_PRICE}"}]}]})",
            .delay = std::chrono::milliseconds(m[1].matched ? std::stoi(m[1].str()) : 0)};
}

// One element of the request's "dsp" array. `at` is the auction type (1 first price, 2 second
// price) and `buffer` goes out as "seconBidBuffer"; the defaults make a plain first-price entry.
struct Entry {
    int id;
    std::string path;
    int at = 1;
    double buffer = 0;
};

std::string AdRequest(const std::vector<Entry>& entries, const curl::testing::MockDspThread& bidders,
                      const std::string& zone, int tmax = 300) {
    std::string list;
    for (const auto& e : entries) {
        // The stream writes 0.5 as "0.5" and 0 as "0", where std::to_string would pad both to six
        // decimals.
        std::ostringstream buffer;
        buffer << e.buffer;
        list += std::string(list.empty() ? "" : ",") + R"({"id":)" + std::to_string(e.id) +
                R"(,"ver":"2.5","ping_url":")" + bidders.Url(e.path) + R"(","at":)" + std::to_string(e.at) +
                R"(,"seconBidBuffer":)" + buffer.str() + R"(,"cur":["USD"]})";
    }
    return R"({"id":"fan-req","tmax":)" + std::to_string(tmax) +
           R"(,"imp":[{"id":"1","banner":{"w":300,"h":250}}],"site":{"id":")" + zone +
           R"(","domain":"pub.example"},"dsp":[)" + list + "]}";
}

// Gives a ten-digit number from 1,000,000,000 to 1,999,999,999. It is long enough not to turn up
// by chance in other text, which matters because Normalise replaces it wherever it occurs, and
// random enough that rows left by earlier runs are not picked up.
std::string NewZone() {
    static std::mt19937_64 rng(std::random_device{}());
    return std::to_string(1'000'000'000 + rng() % 1'000'000'000);
}

// What differs between two runs of the same request: its id, the signatures that
// cover it and the links' issue time, the zone each run uses to find its rows, and
// the time a timed-out call took by the client's own clock.
std::string Normalise(std::string text, const std::string& zone) {
    text = std::regex_replace(text, std::regex("after [0-9]+ milliseconds"), "after <n> milliseconds");
    text = std::regex_replace(
        text, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"), "<request id>");
    text = std::regex_replace(text, std::regex("sig=[0-9a-f]{64}"), "sig=<sig>");
    text = std::regex_replace(text, std::regex("(&|\\\\u0026)t=[0-9]+"), "$1t=<t>");
    std::size_t at = 0;
    // The search resumes at the start of the text just put in. That ends because "<zone>" holds no
    // digits and so cannot match again; `zone` must not be empty, or the loop would never finish.
    while ((at = text.find(zone, at)) != std::string::npos) {
        text.replace(at, zone.size(), "<zone>");
    }
    return text;
}

// Service log entries lose their date and time ("YYYY/MM/DD HH:MM:SS ").
std::string WithoutTime(const std::string& line) {
    return std::regex_replace(line, std::regex("^[0-9/]{10} [0-9:]{8} "), "");
}

// One running service process with a fixed fan-out mode and traffic-line setting. Post sends it
// one request and collects the answer together with all the output that request caused, so calls
// to the same Service must not overlap.
class Service {
  public:
    Service(const std::string& fanout, const std::string& traffic) {
        process_.env["ORVANE_BIDDER_FANOUT"] = fanout;
        process_.env["ORVANE_TRAFFIC_LINES"] = traffic;
        process_.Start(ORVANE_SSP_BINARY);
        // The result is kept, not asserted: gtest's ASSERT macros cannot be used in a constructor.
        // The fixture's SetUp checks it before each test.
        ready_ = process_.WaitReady();
    }
    bool ready() const { return ready_; }
    std::string Stderr() const { return process_.Stderr(); }

    struct Outcome {
        int status = 0;
        std::string answer;
        std::vector<std::string> lines;  // stdout and service log, sorted
        std::chrono::steady_clock::duration took{};
    };

    Outcome Post(const std::string& body, const std::string& zone) {
        // Both outputs grow for the life of the process; the lengths taken before the request let
        // substr cut off what earlier requests wrote.
        const std::size_t out_before = process_.Stdout().size();
        const std::size_t log_before = process_.ServiceLog().size();
        Outcome o;
        const auto start = std::chrono::steady_clock::now();
        const auto r =
            testsupport::Exchange(process_.http_port, testsupport::Request("POST", "/ssp_request", body));
        // Taken before the wait for the lines below, so `took` covers the HTTP exchange alone.
        // Without a response, status stays 0 and the answer empty, which the callers' checks then
        // report.
        o.took = std::chrono::steady_clock::now() - start;
        if (r) {
            o.status = r->status;
            o.answer = Normalise(r->body, zone);
        }
        // Lines reach their files a few milliseconds after they are written.
        std::string out, log;
        for (int i = 0; i < 40; ++i) {
            std::this_thread::sleep_for(50ms);
            std::string out_now = process_.Stdout().substr(out_before);
            std::string log_now = process_.ServiceLog().substr(log_before);
            // Stops once two readings 50 ms apart agree, but not before the fourth (200 ms), since
            // output that has not begun to arrive looks settled too. Output that keeps changing is
            // given up on after 40 rounds, about 2 s.
            if (i > 2 && out_now == out && log_now == log) {
                break;
            }
            out = std::move(out_now);
            log = std::move(log_now);
        }
        for (const auto& l : testsupport::Lines(out)) {
            // The statistics writers' line comes when their connection is made,
            // which a slow start (a sanitizer build) can put beside any request.
            if (l != "clickhouse connected") {
                o.lines.push_back("out " + Normalise(l, zone));
            }
        }
        for (const auto& l : testsupport::Lines(log)) {
            o.lines.push_back("log " + Normalise(WithoutTime(l), zone));
        }
        // DSPs asked at once finish in any order, so only the set of lines can be compared, not
        // their sequence.
        std::sort(o.lines.begin(), o.lines.end());
        return o;
    }

  private:
    testsupport::ServiceProcess process_;
    bool ready_ = false;
};

// The rows of one zone, the request id made neutral, in a fixed order.
std::string Rows(const std::string& table, const std::string& columns, const std::string& zone) {
    return Normalise(
        clickConnect::testing::QueryTsv("SELECT toString(request_id), " + columns + " FROM Orvane." + table +
                                        " WHERE zoneid = " + zone + " ORDER BY bidderid FORMAT TSV"),
        zone);
}

// Starts the mock DSPs and three services once for the whole suite: sequential, parallel, and
// parallel without traffic lines. The tests share them and keep apart through a new zone for each
// request.
class BidderFanout : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Nothing is started here without the TLS directory; the pointers stay null, and SetUp
        // takes a null `sequential_` as the sign to skip each test.
        if (testsupport::Env("ORVANE_TEST_TLS_DIR").empty()) {
            return;
        }
        bidders_ = new curl::testing::MockDspThread(Route);
        sequential_ = new Service("sequential", "on");
        parallel_ = new Service("parallel", "on");
        quiet_ = new Service("parallel", "off");
    }
    static void TearDownTestSuite() {
        // The services go before the DSPs they call. After a skipped suite all four are null, and
        // deleting null does nothing.
        delete quiet_;
        delete parallel_;
        delete sequential_;
        delete bidders_;
        quiet_ = parallel_ = sequential_ = nullptr;
        bidders_ = nullptr;
    }
    void SetUp() override {
        if (sequential_ == nullptr) {
            GTEST_SKIP() << "ORVANE_TEST_TLS_DIR not set (run through scripts/test)";
        }
        for (const Service* s : {sequential_, parallel_, quiet_}) {
            ASSERT_TRUE(s->ready()) << s->Stderr();
        }
    }

    static curl::testing::MockDspThread* bidders_;
    static Service* sequential_;
    static Service* parallel_;
    static Service* quiet_;
};
curl::testing::MockDspThread* BidderFanout::bidders_ = nullptr;
Service* BidderFanout::sequential_ = nullptr;
Service* BidderFanout::parallel_ = nullptr;
Service* BidderFanout::quiet_ = nullptr;

TEST_F(BidderFanout, SameAnswersRowsAndLinesEitherWay) {
    const struct {
        const char* name;
        std::vector<Entry> entries;
        bool some_ad;
    } cases[] = {
        {"first price and second price with a buffer",
         {{1, "/bid/1.5"}, {2, "/bid/2.5", 2, 0.5}, {3, "/late/30/bid/2"}},
         true},
        {"no-bid, error and time-out beside a late bid",
         {{4, "/nobid"}, {5, "/error"}, {6, "/slow"}, {7, "/late/50/bid/1.25"}},
         true},
        {"nobody bids", {{8, "/nobid"}, {9, "/slow"}, {10, "/error"}}, false},
    };
    // The row checks need a ClickHouse to query; without a test address the answers and lines are
    // still compared.
    const bool statistics = clickConnect::testing::TestAddress().has_value();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each run has a zone of its own because the zone is the key by which its rows are found;
        // with a shared one the two runs' rows would mix.
        const std::string zone_seq = NewZone();
        const std::string zone_par = NewZone();
        const auto seq = sequential_->Post(AdRequest(c.entries, *bidders_, zone_seq), zone_seq);
        const auto par = parallel_->Post(AdRequest(c.entries, *bidders_, zone_par), zone_par);
        EXPECT_EQ(seq.status, 200);
        EXPECT_EQ(par.answer, seq.answer);
        // Ties the comparison to a known outcome: two services that both wrongly answered without
        // an ad would still agree with each other.
        EXPECT_EQ(seq.answer != "{\"ads\":{}}\n", c.some_ad) << seq.answer;
        EXPECT_EQ(par.lines, seq.lines);
        EXPECT_FALSE(seq.lines.empty());

        // Traffic lines off: the same answer and every line but requests and answers.
        const std::string zone_quiet = NewZone();
        const auto quiet = quiet_->Post(AdRequest(c.entries, *bidders_, zone_quiet), zone_quiet);
        EXPECT_EQ(quiet.answer, seq.answer);
        std::vector<std::string> without_traffic;
        // Post puts "out " before each standard output line, so these prefixes pick lines that
        // begin with "Req " or "Res " there and leave service log lines alone.
        std::copy_if(
            seq.lines.begin(), seq.lines.end(), std::back_inserter(without_traffic),
            [](const std::string& l) { return !l.starts_with("out Req ") && !l.starts_with("out Res "); });
        // Makes sure the filter removed something; otherwise the next check could pass without any
        // traffic line having been written.
        EXPECT_LT(without_traffic.size(), seq.lines.size());
        EXPECT_EQ(quiet.lines, without_traffic);

        if (!statistics) {
            continue;
        }
        const std::string request_columns = "bidderid, banner_type, domain, currency";
        const std::string response_columns = "bidderid, banner_type";
        std::string want_requests, got_requests, want_responses, got_responses;
        // Rows show up some time after the answer, so the tables are polled for up to 60 rounds of
        // 200 ms, about 12 s of waiting. The checks after the loop report whatever still differs.
        for (int i = 0; i < 60; ++i) {
            std::this_thread::sleep_for(200ms);
            want_requests = Rows("ssp_vx_request_stats", request_columns, zone_seq);
            got_requests = Rows("ssp_vx_request_stats", request_columns, zone_par);
            want_responses = Rows("ssp_vx_response_stats", response_columns, zone_seq);
            got_responses = Rows("ssp_vx_response_stats", response_columns, zone_par);
            // Expects one request row per DSP entry, whether or not it bid. Without this count,
            // the empty results of a first, too early query would be equal and end the wait at
            // once.
            const bool all_requests =
                static_cast<std::size_t>(std::count(want_requests.begin(), want_requests.end(), '\n')) ==
                c.entries.size();
            if (all_requests && got_requests == want_requests && got_responses == want_responses) {
                break;
            }
        }
        EXPECT_EQ(std::count(want_requests.begin(), want_requests.end(), '\n'), c.entries.size());
        EXPECT_EQ(got_requests, want_requests);
        EXPECT_EQ(got_responses, want_responses);
    }
}

TEST_F(BidderFanout, FiveSlowDspsAtOnceCostOneWait) {
    std::vector<Entry> entries;
    for (int i = 1; i <= 5; ++i) {
        // Each DSP takes 100 ms and bids its own number: about 100 ms in all when asked together,
        // at least 500 ms one after another.
        entries.push_back({i, "/late/100/bid/" + std::to_string(i)});
    }
    // Concurrency is what is checked here, not speed: the best of three tries
    // keeps a busy machine from failing it.
    auto best_of_three = [&](Service& s) {
        auto best = std::chrono::steady_clock::duration::max();
        std::string answer;
        for (int i = 0; i < 3; ++i) {
            const std::string zone = NewZone();
            const auto o = s.Post(AdRequest(entries, *bidders_, zone), zone);
            // The shortest time is kept, but the answer is that of the last try.
            best = std::min(best, o.took);
            answer = o.answer;
        }
        return std::make_pair(best, answer);
    };
    const auto [at_once, at_once_answer] = best_of_three(*parallel_);
    EXPECT_LT(at_once, 130ms);
    // The lower bound shows that the DSPs' delay was really waited out; an answer that left them
    // out could be quicker than 100 ms.
    EXPECT_GE(at_once, 100ms);
    EXPECT_NE(at_once_answer.find(R"("id":"resp-5")"), std::string::npos) << at_once_answer;

    const std::string zone = NewZone();
    const auto one_by_one = sequential_->Post(AdRequest(entries, *bidders_, zone), zone);
    EXPECT_GE(one_by_one.took, 500ms);
    // All five calls together outlast the 300 ms tmax, yet the same winner is expected: one after
    // another, tmax limits each call, not their sum.
    EXPECT_EQ(one_by_one.answer, at_once_answer);

    // tmax bounds the whole exchange at once: five DSPs slower than it cost one tmax.
    std::vector<Entry> slow(5, Entry{1, "/slow"});
    for (int i = 0; i < 5; ++i) {
        slow[i].id = i + 1;
    }
    const std::string slow_zone = NewZone();
    const auto timed_out = parallel_->Post(AdRequest(slow, *bidders_, slow_zone), slow_zone);
    EXPECT_EQ(timed_out.answer, "{\"ads\":{}}\n");
    EXPECT_GE(timed_out.took, 300ms);
    // Five waits of 300 ms in a row would take 1500 ms, and waiting for the DSPs' own answers 700
    // ms; 650 ms rules out both.
    EXPECT_LT(timed_out.took, 650ms);
}

}  // namespace
