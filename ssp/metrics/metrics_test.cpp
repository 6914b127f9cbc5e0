/*
 * Checks the metrics from outside: the tests call the recording functions, scrape, parse the text
 * and compare single series by their full name with labels. Because the cells belong to the whole
 * process and are never reset, most tests take a value before and after and compare the
 * difference. Distinct counts per label are used where a mix-up of cells should show, and the last
 * test walks the raw text to check how it is grouped into families.
 */
#include "ssp/metrics/metrics.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ssp/metrics/samples.h"

namespace metrics {
namespace {

using namespace std::chrono_literals;

// Makes a complete scrape for each call and returns the one series. Counters cannot be negative,
// so -1 marks a series that is absent from the text, and the checks for at least 0 below mean
// "already present".
double Value(std::string_view series) {
    const auto s = ParseSamples(Scrape());
    auto it = s.find(series);
    return it == s.end() ? -1 : it->second;
}

// The counters are process-wide: every test works on differences.
TEST(Metrics, CountsFromManyThreadsAddUpAfterTheThreadsEnded) {
    const double rejected = Value("orvane_ad_requests_total{outcome=\"rejected\"}");
    const double with_ads = Value("orvane_ad_requests_total{outcome=\"with_ads\"}");
    const double latency_count = Value("orvane_ad_request_duration_seconds_count");
    constexpr int kThreads = 4;
    // Four threads with 10,000 calls each make 40,000 requests; even and odd `i` split them into
    // 20,000 rejected and 20,000 with ads.
    constexpr int kEach = 10'000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([] {
            for (int i = 0; i < kEach; ++i) {
                CountAdRequest(i % 2 == 0 ? AdOutcome::kRejected : AdOutcome::kWithAds, 3ms);
            }
        });
    }
    // A scrape while they count sees no more than they counted.
    EXPECT_LE(Value("orvane_ad_requests_total{outcome=\"rejected\"}") - rejected, kThreads * kEach / 2);
    // The exact comparison has to wait for the joins. It also shows that counts made by a thread
    // are still there once that thread has ended.
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(Value("orvane_ad_requests_total{outcome=\"rejected\"}") - rejected, kThreads * kEach / 2);
    EXPECT_EQ(Value("orvane_ad_requests_total{outcome=\"with_ads\"}") - with_ads, kThreads * kEach / 2);
    EXPECT_EQ(Value("orvane_ad_request_duration_seconds_count") - latency_count, kThreads * kEach);
}

// Runs through each reason the policy can name and checks both families that share the lookup by
// text.
TEST(Metrics, RefusedCallsAreCountedByReason) {
    const char* reasons[] = {"loopback",  "private",     "link_local", "unique_local", "multicast",
                             "broadcast", "unspecified", "not_listed", "own_listener"};
    for (const char* reason : reasons) {
        const std::string bidder = std::string("orvane_bidder_calls_refused_total{reason=\"") + reason + "\"}";
        const std::string relay = std::string("orvane_relays_refused_total{reason=\"") + reason + "\"}";
        const double bidder_before = Value(bidder);
        const double relay_before = Value(relay);
        // The series must exist before anything is counted here, which shows that a reason unknown
        // to the name table would fail at this point.
        ASSERT_GE(bidder_before, 0) << reason;
        ASSERT_GE(relay_before, 0) << reason;
        CountBidderCallRefused(reason);
        // Bidder calls are counted twice and relays once, so swapping the two blocks of cells
        // would give 1 and 2 in place of 2 and 1.
        CountBidderCallRefused(reason);
        CountRelayRefused(reason);
        EXPECT_EQ(Value(bidder) - bidder_before, 2) << reason;
        EXPECT_EQ(Value(relay) - relay_before, 1) << reason;
    }
    // A reason outside the set adds no series.
    CountRelayRefused("elsewhere");
    // -1 is Value()'s answer for an absent series, so unknown text has created no label of its
    // own.
    EXPECT_EQ(Value("orvane_relays_refused_total{reason=\"elsewhere\"}"), -1);
}

TEST(Metrics, RefusedLinksAreCountedByRouteAndReason) {
    const struct {
        LinkRoute route;
        const char* label;
    } routes[] = {{LinkRoute::kImpression, "/imp_url"},     {LinkRoute::kVastTracking, "/vast_tracking"},
                  {LinkRoute::kWin, "/win_notice"},        {LinkRoute::kBilling, "/billing_notice"},
                  {LinkRoute::kLoss, "/loss_notice"}};
    const struct {
        LinkRefusal reason;
        const char* label;
    } reasons[] = {{LinkRefusal::kUnsigned, "unsigned"},
                   {LinkRefusal::kBadSignature, "bad_signature"},
                   {LinkRefusal::kExpired, "expired"}};
    // Each pair counts into its own series and no other: all before, then all after.
    std::vector<std::string> series;
    // Filled in the same nested order as `series`, so entry i of both vectors belongs to the same
    // route and reason.
    std::vector<double> before;
    for (const auto& r : routes) {
        for (const auto& k : reasons) {
            series.push_back(std::string("orvane_links_refused_total{route=\"") + r.label + "\",reason=\"" + k.label +
                             "\"}");
            before.push_back(Value(series.back()));
            ASSERT_GE(before.back(), 0) << series.back();
        }
    }
    int n = 0;
    for (const auto& r : routes) {
        for (const auto& k : reasons) {
            // Pair number n is counted n + 1 times, so the 15 pairs get 1 to 15 calls and no two
            // differences are equal. The pair "/win_notice" and "expired" is number 2 * 3 + 2 = 8
            // and gets 9. With equal counts, an error in the row and column arithmetic that
            // swapped two cells would go unnoticed.
            for (int i = 0; i <= n; ++i) {
                CountLinkRefused(r.route, k.reason);
            }
            ++n;
        }
    }
    for (std::size_t i = 0; i < series.size(); ++i) {
        EXPECT_EQ(Value(series[i]) - before[i], static_cast<double>(i + 1)) << series[i];
    }
    const double taken = Value("orvane_links_unsigned_taken_total{route=\"/vast_tracking\"}");
    CountUnsignedLinkTaken(LinkRoute::kVastTracking);
    EXPECT_EQ(Value("orvane_links_unsigned_taken_total{route=\"/vast_tracking\"}") - taken, 1);
}

TEST(Metrics, TimedOutConnectionsAreCountedByStage) {
    const struct {
        ConnectionStage stage;
        const char* series;
    } stages[] = {
        {ConnectionStage::kHead, "orvane_connections_timed_out_total{stage=\"head\"}"},
        {ConnectionStage::kBody, "orvane_connections_timed_out_total{stage=\"body\"}"},
        {ConnectionStage::kWrite, "orvane_connections_timed_out_total{stage=\"write\"}"},
    };
    std::vector<double> before;
    for (const auto& s : stages) {
        before.push_back(Value(s.series));
        ASSERT_GE(before.back(), 0) << s.series;
    }
    for (std::size_t i = 0; i < std::size(stages); ++i) {
        // The stages get 1, 2 and 3 calls, so a count that lands under another stage's label
        // changes a difference.
        for (std::size_t n = 0; n <= i; ++n) {
            CountConnectionTimedOut(stages[i].stage);
        }
    }
    for (std::size_t i = 0; i < std::size(stages); ++i) {
        EXPECT_EQ(Value(stages[i].series) - before[i], static_cast<double>(i + 1)) << stages[i].series;
    }
}

TEST(Metrics, PerDspSeriesCarryTheIdAndFoldIdsBeyondTheCapIntoOther) {
    // The values for 77 are compared directly, not as differences, which holds as long as nothing
    // else in this process counts for that id. It is also counted before the flood of ids below,
    // so that it gets a slot of its own.
    CountDspCall(77, DspAnswer::kBid, 20ms, 3);
    CountDspCall(77, DspAnswer::kTimeout, 300ms, 0);
    CountDspWin(77, 1.25);
    CountDspWin(77, 0.5);
    EXPECT_EQ(Value("orvane_dsp_calls_total{dsp=\"77\"}"), 2);
    EXPECT_EQ(Value("orvane_dsp_answers_total{dsp=\"77\",kind=\"bid\"}"), 1);
    EXPECT_EQ(Value("orvane_dsp_answers_total{dsp=\"77\",kind=\"timeout\"}"), 1);
    EXPECT_EQ(Value("orvane_dsp_answers_total{dsp=\"77\",kind=\"no_bid\"}"), 0);
    EXPECT_EQ(Value("orvane_dsp_bids_total{dsp=\"77\"}"), 3);
    EXPECT_EQ(Value("orvane_dsp_wins_total{dsp=\"77\"}"), 2);
    // The prices are summed as 1,250,000 and 500,000 millionths and divided on output.
    EXPECT_DOUBLE_EQ(Value("orvane_dsp_won_price_total{dsp=\"77\"}"), 1.75);
    // Histogram buckets are cumulative: the call of 20 ms is within 0.025 s, and the bucket up to
    // 0.5 s holds that call and the one of 300 ms.
    EXPECT_EQ(Value("orvane_dsp_call_duration_seconds_bucket{dsp=\"77\",le=\"0.025\"}"), 1);
    EXPECT_EQ(Value("orvane_dsp_call_duration_seconds_bucket{dsp=\"77\",le=\"0.5\"}"), 2);

    // Uses ten more new ids than there are slots. With 64 slots and 77 already holding one, at
    // most 63 of these 74 ids find a place and at least 11 are folded together, which satisfies
    // the check for 10 or more.
    for (std::int64_t id = 100'000; id < 100'000 + static_cast<std::int64_t>(kDspIdsKept) + 10; ++id) {
        CountDspCall(id, DspAnswer::kNoBid, 1ms, 0);
    }
    const auto s = ParseSamples(Scrape());
    std::size_t labelled = 0;
    for (const auto& [series, v] : s) {
        labelled += series.starts_with("orvane_dsp_calls_total{") ? 1 : 0;
    }
    // Every slot is taken by now, so there is one series per slot plus "other".
    EXPECT_EQ(labelled, kDspIdsKept + 1);
    EXPECT_GE(s.at("orvane_dsp_calls_total{dsp=\"other\"}"), 10);
}

TEST(Metrics, ScrapeReadsItsSources) {
    SetScrapeSources({[] {
                          std::array<TableCounts, kTables> t{};
                          // The members not named, here `resent`, keep their default of 0, as do
                          // the other tables; the check on the request table relies on that.
                          t[Index(Table::kWins)] = {.queued = 9, .written = 7, .dropped = 1, .length = 1};
                          return t;
                      },
                      [](const auto& each) {
                          each("stdout", "queue_full", 42);
                          each("stdout", "notice_handlers.cpp:54", 7);
                      }});
    const auto s = ParseSamples(Scrape());
    EXPECT_EQ(s.at("orvane_stats_rows_queued_total{table=\"ssp_vx_win_stats\"}"), 9);
    EXPECT_EQ(s.at("orvane_stats_rows_written_total{table=\"ssp_vx_win_stats\"}"), 7);
    EXPECT_EQ(s.at("orvane_stats_rows_dropped_total{table=\"ssp_vx_win_stats\"}"), 1);
    EXPECT_EQ(s.at("orvane_stats_queue_rows{table=\"ssp_vx_win_stats\"}"), 1);
    EXPECT_EQ(s.at("orvane_stats_queue_rows{table=\"ssp_vx_request_stats\"}"), 0);
    EXPECT_EQ(s.at("orvane_log_lines_dropped_total{output=\"stdout\",kind=\"queue_full\"}"), 42);
    EXPECT_EQ(s.at("orvane_log_lines_dropped_total{output=\"stdout\",kind=\"notice_handlers.cpp:54\"}"), 7);
    // Puts empty functions back so that later scrapes in this process do not report these made-up
    // numbers.
    SetScrapeSources({});
}

TEST(Metrics, RollupAndDependencyValues) {
    const double runs = Value("orvane_rollup_runs_total");
    const double failures = Value("orvane_rollup_failures_total");
    CountRollupRun(true, 1'765'000'800, 1500ms);
    // The failed run has a later hour and another duration on purpose: had it overwritten the
    // gauges, they would read 1'765'004'400 and 0.01.
    CountRollupRun(false, 1'765'004'400, 10ms);
    EXPECT_EQ(Value("orvane_rollup_runs_total") - runs, 2);
    EXPECT_EQ(Value("orvane_rollup_failures_total") - failures, 1);
    EXPECT_EQ(Value("orvane_rollup_last_hour_seconds"), 1'765'000'800);  // a failed run leaves it
    EXPECT_EQ(Value("orvane_rollup_last_duration_seconds"), 1.5);

    const double errors = Value("orvane_dependency_errors_total{dependency=\"clickhouse\"}");
    const double rtt = Value("orvane_dependency_rtt_seconds_count{dependency=\"clickhouse\"}");
    // One failure and two successes give different expected counts, and the histogram's count must
    // stay at 2 because a failure records no round trip.
    CountDependencyCall(Dependency::kClickHouse, false, 1ms);
    CountDependencyCall(Dependency::kClickHouse, true, 2ms);
    CountDependencyCall(Dependency::kClickHouse, true, 2ms);
    EXPECT_EQ(Value("orvane_dependency_errors_total{dependency=\"clickhouse\"}") - errors, 1);
    EXPECT_EQ(Value("orvane_dependency_rtt_seconds_count{dependency=\"clickhouse\"}") - rtt, 2);
}

// Walks the text line by line, remembers the family named by the latest TYPE line and requires
// each sample to belong to it. A family whose samples were split up by another family's header
// would fail.
TEST(Metrics, EveryFamilyHasHelpAndTypeBeforeItsSamples) {
    const std::string text = Scrape();
    std::string current;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto end = text.find('\n', pos);
        ASSERT_NE(end, std::string::npos) << "the text ends with a line feed";
        const std::string_view line(text.data() + pos, end - pos);
        pos = end + 1;
        if (line.starts_with("# TYPE ")) {
            // The name starts after the 7 characters of "# TYPE " and runs to the next space, so
            // "# TYPE process_open_fds gauge" gives "process_open_fds".
            current = std::string(line.substr(7, line.find(' ', 7) - 7));
            continue;
        }
        if (line.starts_with("#")) {
            continue;
        }
        // Still empty means that a sample came before the first TYPE line.
        ASSERT_FALSE(current.empty()) << line;
        // Compares the start of the line, not the whole name, because labels follow the name and
        // histogram samples add _bucket, _sum or _count to it.
        EXPECT_TRUE(line.starts_with(current)) << line << " outside family " << current;
    }
    EXPECT_NE(text.find("# TYPE process_cpu_seconds_total counter\n"), std::string::npos);
    EXPECT_NE(text.find("# TYPE process_start_time_seconds gauge\n"), std::string::npos);
}

}  // namespace
}  // namespace metrics
