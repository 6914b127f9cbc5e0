// replaceMacros on typical notice templates: with an encrypted price (a Blowfish
// block per call), with the plain price, and without macros.

#include <benchmark/benchmark.h>

#include <string>

#include "ssp/ad/macros.h"

namespace {

// Times ad::replaceMacros on fixed URL templates, each benchmark handing its own to Run, which
// uses the same winner and the same keys for all of them.
const ad::PriceKeys kKeys{"auction-key13", "openrtb-key13"};

customapi::CustomResponse Winner() {
    customapi::CustomResponse w;
    w.ID = "6f1c4b52-2f0e-4a53-9d8c-3c1d3f0e8b11";
    w.BidID = "bid-1";
    w.Imp = "1";
    w.Price = 1.25;
    w.Seat = "seat-1";
    w.AdID = "ad-1";
    w.Currency = "USD";
    return w;
}

void Run(benchmark::State& state, const std::string& tmpl) {
    // Built once ahead of the loop, so filling in its strings is not timed.
    const auto w = Winner();
    for (auto _ : state) {
        std::string out = ad::replaceMacros(tmpl, w, kKeys);
        benchmark::DoNotOptimize(out);
    }
}

void BM_ReplaceMacrosEncryptedPrice(benchmark::State& state) {
    Run(state,
        "https://dsp.example/win?id=${AUCTION_ID}&imp=${AUCTION_IMP_ID}&price=${AUCTION_PRICE:BF}"
        "&seat=${AUCTION_SEAT_ID}&cur=${AUCTION_CURRENCY}");
}
BENCHMARK(BM_ReplaceMacrosEncryptedPrice);

void BM_ReplaceMacrosBothPricesEncrypted(benchmark::State& state) {
    // Two :BF macros against one in the case above. This template also has fewer plain macros, so
    // the difference between the two figures is not the second encryption alone.
    Run(state, "https://dsp.example/win?a=${AUCTION_PRICE:BF}&o=${OPENRTB_PRICE:BF}&id=${AUCTION_ID}");
}
BENCHMARK(BM_ReplaceMacrosBothPricesEncrypted);

void BM_ReplaceMacrosPlainPrice(benchmark::State& state) {
    Run(state,
        "https://dsp.example/win?id=${AUCTION_ID}&imp=${AUCTION_IMP_ID}&price=${AUCTION_PRICE}"
        "&seat=${AUCTION_SEAT_ID}&cur=${AUCTION_CURRENCY}");
}
BENCHMARK(BM_ReplaceMacrosPlainPrice);

// Nothing here starts with ${, so the figure is the cost of a call that finds nothing to replace.
void BM_ReplaceMacrosNoMacro(benchmark::State& state) { Run(state, "https://dsp.example/win?id=static"); }
BENCHMARK(BM_ReplaceMacrosNoMacro);

}  // namespace

BENCHMARK_MAIN();
