/*
 * Turns an HTTP ad request into an answer: key check, JSON decoding, validation, then the ad
 * pipeline. The handler holds pipeline edges shared by all its requests, and each stage that fails
 * answers at once, so the later ones do not run. Validation errors travel back in AdOutcome, where
 * the handler turns them into a 400.
 */
#include "ssp-main/ad_request_handler.h"

#include <chrono>
#include <memory>

#include "ssp-main/publisher_keys.h"
#include "ssp-main/sale_terms.h"
#include "ssp/ad/answer_body.h"
#include "ssp/config/service_config.h"
#include "ssp/customapi/decode.h"
#include "ssp/metrics/metrics.h"
#include "ssp/validate/validate.h"

namespace service {

namespace http = boost::beast::http;

namespace {

constexpr std::string_view kJson = "application/json";

}  // namespace

// The request is a reference parameter, so the coroutine does not own it: the caller's object must
// live until the awaitable completes. Only the first validation error is reported.
boost::asio::awaitable<AdOutcome> getAD(customapi::CustomRequest&& req, const ad::PipelineEdges& edges) {
    AdOutcome outcome;
    if (auto errors = validate::ValidateRequest(req); !errors.empty()) {
        outcome.error = errors.front();
        co_return outcome;
    }
    outcome.output = co_await ad::Ssp_adprocessing(req, edges);
    co_return outcome;
}

boost::asio::awaitable<AdOutcome> getAD(customapi::CustomRequest&& req, const ad::PipelineEdges& edges,
                                        const Caller& caller) {
    AdOutcome outcome;
    if (auto errors = validate::ValidateRequest(req); !errors.empty()) {
        outcome.error = errors.front();
        co_return outcome;
    }
    // Worked out after validation and from the configuration current at this request, while the
    // edges keep the one read when the handler was made.
    const ad::SaleTerms sale = SaleFor(caller, req, config::Current());
    outcome.output = co_await ad::Ssp_adprocessing(req, edges, sale);
    co_return outcome;
}

Handler processRequest(redisClient::RedisClient& store) {
    auto edges = std::make_shared<const ad::PipelineEdges>(ad::ServiceEdges(store, config::Current()));
    return [edges](const HandlerContext& ctx) -> boost::asio::awaitable<HttpResponse> {
        const auto started = std::chrono::steady_clock::now();
        auto count = [started](metrics::AdOutcome outcome) {
            metrics::CountAdRequest(outcome, std::chrono::steady_clock::now() - started);
        };
        // Checked before the body is decoded. A refusal goes to its own counter and not to the ad
        // request count.
        const KeyCheck key = CheckPublisherKey(ctx.request);
        if (key.refused) {
            metrics::CountKeyRefused(*key.refused);
            co_return KeyRefusedAnswer(ctx.request, *key.refused);
        }
        // A body of just "null" decodes to no request at all and is answered as the
        // empty request it leaves: "CustomRequest: request ID missing".
        customapi::CustomRequest req;
        // A true result means that decoding failed.
        if (customapi::DecodeRequest(ctx.request.body(), req)) {
            count(metrics::AdOutcome::kRejected);
            co_return MakeResponse(ctx.request, http::status::bad_request, kJson,
                                   ad::MessageBody("Request Error"));
        }
        AdOutcome outcome = co_await getAD(std::move(req), *edges, key.caller);
        if (outcome.error) {
            count(metrics::AdOutcome::kRejected);
            co_return MakeResponse(ctx.request, http::status::bad_request, kJson,
                                   ad::MessageBody(outcome.error.message()));
        }
        HttpResponse answer =
            MakeResponse(ctx.request, http::status::ok, kJson, ad::AdsBody(outcome.output.ads));
        // Counted after the answer is built, so the measured time includes writing the body.
        count(outcome.output.ads.empty() ? metrics::AdOutcome::kWithoutAds : metrics::AdOutcome::kWithAds);
        co_return answer;
    };
}

}  // namespace service
