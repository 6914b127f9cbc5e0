#include "ssp-main/ad_request_handler.h"

#include <memory>

#include "ssp/ad/answer_body.h"
#include "ssp/config/service_config.h"
#include "ssp/customapi/decode.h"
#include "ssp/validate/validate.h"

namespace service {

namespace http = boost::beast::http;

namespace {

constexpr std::string_view kJson = "application/json";

}  // namespace

boost::asio::awaitable<AdOutcome> getAD(customapi::CustomRequest&& req, const ad::PipelineEdges& edges) {
    AdOutcome outcome;
    if (auto errors = validate::ValidateRequest(req); !errors.empty()) {
        outcome.error = errors.front();
        co_return outcome;
    }
    outcome.output = co_await ad::Ssp_adprocessing(std::move(req), edges);
    co_return outcome;
}

Handler processRequest(redisClient::RedisClient& store) {
    auto edges = std::make_shared<const ad::PipelineEdges>(ad::ServiceEdges(store, config::Current()));
    return [edges](const HandlerContext& ctx) -> boost::asio::awaitable<HttpResponse> {
        // A body of just "null" decodes to no request at all and is answered as the
        // empty request it leaves: "CustomRequest: request ID missing".
        customapi::CustomRequest req;
        if (customapi::DecodeRequest(ctx.request.body(), req)) {
            co_return MakeResponse(ctx.request, http::status::bad_request, kJson,
                                   ad::MessageBody("Request Error"));
        }
        AdOutcome outcome = co_await getAD(std::move(req), *edges);
        if (outcome.error) {
            co_return MakeResponse(ctx.request, http::status::bad_request, kJson,
                                   ad::MessageBody(outcome.error.message()));
        }
        co_return MakeResponse(ctx.request, http::status::ok, kJson, ad::AdsBody(outcome.output.ads));
    };
}

}  // namespace service
