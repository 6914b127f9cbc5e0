// What the metrics cost one ad request, and what one scrape costs.
//
// An ad request naming three DSPs counts: the request and its latency, three
// bidder calls with their latency and bids, one win, and (when its VAST
// document is stored) one Redis round trip. metrics_cost.sh compares the
// service's throughput with and without all of this; these figures say how
// much of the service's CPU per request can be the metrics' at most.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "ssp/metrics/metrics.h"

namespace {

using std::chrono::microseconds;

void CountOneAdRequest(std::int64_t first_dsp) {
    for (std::int64_t dsp = first_dsp; dsp < first_dsp + 3; ++dsp) {
        metrics::CountDspCall(dsp, metrics::DspAnswer::kBid, microseconds(900 + dsp), 1);
    }
    metrics::CountDspWin(first_dsp, 1.25);
    metrics::CountDependencyCall(metrics::Dependency::kRedis, true, microseconds(150));
    metrics::CountAdRequest(metrics::AdOutcome::kWithAds, microseconds(2400));
}

void BM_CountsOfOneAdRequest(benchmark::State& state) {
    std::int64_t dsp = 1;
    for (auto _ : state) {
        CountOneAdRequest(dsp);
        dsp = dsp % 5 + 1;  // a few distinct DSPs, as a publisher names them
    }
}
BENCHMARK(BM_CountsOfOneAdRequest);

// A scrape once everything has been counted for a handful of DSPs; the admin
// listener is scraped every few seconds, so this is paid per scrape, not per request.
void BM_Scrape(benchmark::State& state) {
    for (std::int64_t dsp = 1; dsp <= state.range(0); ++dsp) {
        CountOneAdRequest(dsp);
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = metrics::Scrape();
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Scrape)->Arg(5)->Arg(64)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
