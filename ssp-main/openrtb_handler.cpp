#include "ssp-main/openrtb_handler.h"

#include <boost/beast/core/string.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "ssp-main/publisher_keys.h"
#include "ssp/ad/answer_body.h"
#include "ssp/ad/pipeline.h"
#include "ssp/ad/run_values.h"
#include "ssp/config/service_config.h"
#include "ssp/curl/gzip.h"
#include "ssp/metrics/metrics.h"
#include "ssp/openrtb/bid_answer.h"
#include "ssp/openrtb/bid_request.h"
#include "ssp/openrtb/dsp_body.h"

namespace service {

namespace http = boost::beast::http;

namespace {

constexpr std::string_view kJson = "application/json";
// The listener's body limit, which an inflated body keeps to as well.
constexpr std::size_t kMaxBodyBytes = 1024 * 1024;
// The time an upstream gets when neither it nor its account says.
constexpr std::int64_t kDefaultTmax = 300;

struct Route {
    ad::PipelineEdges edges;
    std::int64_t margin = 0;
};

// The body as sent, inflated when it came gzip-compressed; empty text and a
// message when it cannot be read.
std::string BodyText(const HttpRequest& request, std::string& error) {
    const auto encoding = request.find(http::field::content_encoding);
    if (encoding == request.end() || encoding->value().empty() ||
        boost::beast::iequals(encoding->value(), "identity")) {
        return request.body();
    }
    if (!boost::beast::iequals(encoding->value(), "gzip")) {
        error = "BidRequest: Content-Encoding " + std::string(encoding->value()) + " is not accepted (gzip is)";
        return {};
    }
    auto inflated = curl::Inflate(request.body(), kMaxBodyBytes);
    if (!inflated) {
        error = "BidRequest: the gzip body does not inflate within " + std::to_string(kMaxBodyBytes) + " bytes";
        return {};
    }
    return std::move(*inflated);
}

// The account's DSP entries, each once, in the account's order.
std::vector<customapi::Dsp> DspsOf(const accounts::Accounts& all, const accounts::Account& account) {
    std::vector<customapi::Dsp> dsps;
    std::set<std::int64_t> seen;
    for (std::int64_t id : account.dsps) {
        const customapi::Dsp* dsp = all.DspById(id);
        if (dsp != nullptr && seen.insert(id).second) {
            dsps.push_back(*dsp);
        }
    }
    return dsps;
}

bool ReadsAnswer(const customapi::Dsp& dsp) { return dsp.Ver == "2.5" || dsp.Ver == "2.6"; }

}  // namespace

Handler processOpenRtbAuction(redisClient::RedisClient& store) {
    auto route = std::make_shared<Route>();
    route->edges = ad::ServiceEdges(store, config::Current());
    route->margin = config::Current().OpenRtbTmaxMargin;
    return [route](const HandlerContext& ctx) -> boost::asio::awaitable<HttpResponse> {
        const auto started = std::chrono::steady_clock::now();
        auto count = [started](metrics::AdOutcome outcome) {
            metrics::CountAdRequest(outcome, std::chrono::steady_clock::now() - started);
        };
        auto refuse = [&](http::status status, std::string_view message) {
            count(metrics::AdOutcome::kRejected);
            return MakeResponse(ctx.request, status, kJson, ad::MessageBody(message));
        };
        const KeyCheck key = CheckPublisherKey(ctx.request);
        if (key.refused) {
            metrics::CountKeyRefused(*key.refused);
            co_return KeyRefusedAnswer(ctx.request, *key.refused);
        }
        std::string error;
        std::string text = BodyText(ctx.request, error);
        if (!error.empty()) {
            co_return refuse(http::status::bad_request, error);
        }
        openrtb::UpstreamRequest up;
        if (error = openrtb::DecodeBidRequest(std::move(text), up); !error.empty()) {
            co_return refuse(http::status::bad_request, error);
        }
        const accounts::Accounts* all = key.caller.accounts.get();
        const accounts::Account* account = key.caller.account;
        if (account == nullptr && all != nullptr && !up.publisher_id.empty()) {
            account = all->ByPublisherId(up.publisher_id);
        }
        if (account == nullptr) {
            co_return refuse(http::status::forbidden,
                             up.publisher_id.empty()
                                 ? "BidRequest: no account: send the account's key, or a site, app or dooh "
                                   "publisher id the exchange knows"
                                 : "BidRequest: no account for publisher id \"" + up.publisher_id + "\"");
        }

        const std::vector<customapi::Dsp> dsps = DspsOf(*all, *account);
        const std::int64_t budget = up.tmax ? *up.tmax : account->tmax.value_or(kDefaultTmax);
        const std::int64_t left = budget - route->margin;
        std::map<std::int64_t, std::string> answers;  // by DSP id: what the winners' members come from
        std::map<std::string, customapi::CustomResponse> winners;
        if (!dsps.empty() && left > 0) {
            const ad::PipelineEdges& edges = route->edges;
            const ad::RunValues run = ad::DeriveRunValues(up.row, edges.new_request_id());
            const std::vector<openrtb::Member> top = openrtb::Members(up.text);
            ad::RoundSteps steps;
            steps.body_for = [&](const customapi::Dsp& dsp) {
                openrtb::DspEdits edits;
                edits.request_id = run.request_id;
                edits.tmax = ad::CallLimit(left, edges.tmax_max);  // what each call is given at most
                edits.at = dsp.AT;
                edits.cur = &dsp.Cur;
                edits.layout = openrtb::LayoutOf(dsp.Ver);
                return openrtb::DspBody(top, edits);
            };
            steps.track_request = [&](const customapi::Dsp& dsp) {
                return edges.track_request(run.request_id, up.row, dsp.Cur, dsp.ID, run.banner_type);
            };
            steps.reads_answer = ReadsAnswer;
            steps.keep_answer = [&answers](const customapi::Dsp& dsp, std::string answer) {
                answers[dsp.ID] = std::move(answer);
            };
            ad::AuctionResult auction =
                co_await ad::AskAndAuction(dsps, left, run, steps, edges, started + edges.request_deadline);
            winners = std::move(auction.winners);
        }
        if (winners.empty()) {
            count(metrics::AdOutcome::kWithoutAds);
            co_return MakeResponse(ctx.request, http::status::no_content, {}, {});
        }
        HttpResponse answer =
            MakeResponse(ctx.request, http::status::ok, kJson,
                         openrtb::BidResponseBody(up.id, winners, answers, all->exchange.currency));
        count(metrics::AdOutcome::kWithAds);
        co_return answer;
    };
}

}  // namespace service
