// Cost of one ad request's way to the bidders (decode, validate, build, serialise)
// against Boost.JSON on the same bytes: parsing them into a DOM, and serialising
// the DOM of the bid request. And the way back: reading one bidder's answer.

#include <benchmark/benchmark.h>

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "ssp/ad/decode_bid_response.h"
#include "ssp/customapi/decode.h"
#include "ssp/request25/form.h"
#include "ssp/request25/serialize.h"
#include "ssp/validate/validate.h"

namespace {

// Times the stages of an ad request one by one and then the chain of them in a single loop, so the
// parts can be set against the whole. Body reads the request file on first use and keeps it for
// the rest of the run, throwing if it cannot be opened. Decoded and Built carry that request to
// the later stages ahead of the timed loops, so a stage does not pay for those before it. The
// bidder's answer comes from a constant and has its own benchmark.
const std::string& Body() {
    static const std::string body = [] {
        std::ifstream in(ORVANE_AD_REQUEST_FILE, std::ios::binary);
        if (!in) {
            throw std::runtime_error("cannot read " ORVANE_AD_REQUEST_FILE);
        }
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }();
    return body;
}

customapi::CustomRequest Decoded() { return customapi::DecodeRequest(Body()).value(); }

request25::BidRequest Built() {
    auto req = Decoded();
    auto br = request25::FormCommonObjects(req);
    // The request file must name at least one DSP, since front() needs an element. The first one
    // stands for them all.
    request25::SetDspFields(br, req.Dsp.front(), req.TMax);
    return br;
}

void BM_BoostJsonParseDom(benchmark::State& state) {
    const std::string& body = Body();
    for (auto _ : state) {
        auto v = boost::json::parse(body);
        benchmark::DoNotOptimize(v);
    }
    // Makes the report show bytes per second; BM_Decode counts the same bytes, so the two rates
    // compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_BoostJsonParseDom);

void BM_Decode(benchmark::State& state) {
    const std::string& body = Body();
    for (auto _ : state) {
        // A new object each time, so nothing is left from the previous decode; creating and
        // destroying it is part of the figure.
        customapi::CustomRequest req;
        auto ec = customapi::DecodeRequest(body, req);
        benchmark::DoNotOptimize(ec);
        benchmark::DoNotOptimize(req);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_Decode);

void BM_Validate(benchmark::State& state) {
    const auto req = Decoded();
    for (auto _ : state) {
        auto errors = validate::ValidateRequest(req);
        benchmark::DoNotOptimize(errors);
    }
}
BENCHMARK(BM_Validate);

// Covers the common objects only. SetDspFields is timed just in the combined benchmark below.
void BM_Build(benchmark::State& state) {
    const auto req = Decoded();
    for (auto _ : state) {
        auto br = request25::FormCommonObjects(req);
        benchmark::DoNotOptimize(br);
    }
}
BENCHMARK(BM_Build);

void BM_BoostJsonSerializeDom(benchmark::State& state) {
    auto br = Built();
    // The DOM is parsed from the output of request25::Serialize, so both serialisers write the
    // same bid request.
    const auto dom = boost::json::parse(request25::Serialize(br).value());
    for (auto _ : state) {
        auto s = boost::json::serialize(dom);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_BoostJsonSerializeDom);

void BM_Serialize(benchmark::State& state) {
    auto br = Built();
    for (auto _ : state) {
        auto s = request25::Serialize(br);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_Serialize);

void BM_DecodeValidateBuildSerialize(benchmark::State& state) {
    const std::string& body = Body();
    for (auto _ : state) {
        customapi::CustomRequest req;
        // DecodeRequest returns an error that tests true on failure, so validation runs only on a
        // request that was decoded.
        if (customapi::DecodeRequest(body, req) || !validate::ValidateRequest(req).empty()) {
            state.SkipWithError("the request does not pass");
            // SkipWithError only marks the run as failed; leaving the loop is up to the caller.
            break;
        }
        auto br = request25::FormCommonObjects(req);
        request25::SetDspFields(br, req.Dsp.front(), req.TMax);
        auto s = request25::Serialize(br);
        benchmark::DoNotOptimize(s);
    }
}
BENCHMARK(BM_DecodeValidateBuildSerialize);

// A one-bid answer as bidders send them.
constexpr std::string_view kBidAnswer =
    R"({"id":"bench-3","seatbid":[{"seat":"s3","bid":[{"impid":"1","price":3,"adid":"ad3","cid":"c1",)"
    R"("adm":"<div><a href=\"https://adv.example/\">Ad</a></div>","nurl":"https://dsp.example/win?p=${AUCTION_PRICE}",)"
    R"("burl":"https://dsp.example/bill?p=${AUCTION_PRICE}"}]}],"cur":"USD"})";

// The answer is a compile-time constant, so no file is needed and the loop holds only the decoding
// and the response object's lifetime.
void BM_DecodeBidResponse(benchmark::State& state) {
    for (auto _ : state) {
        ad::BidResponse response;
        auto ec = ad::DecodeBidResponse(kBidAnswer, response);
        benchmark::DoNotOptimize(ec);
        benchmark::DoNotOptimize(response);
    }
    // The rate is per byte of the bidder's answer, not of the ad request.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBidAnswer.size()));
}
BENCHMARK(BM_DecodeBidResponse);

}  // namespace

BENCHMARK_MAIN();
