/*
 * Answers an upstream's OpenRTB bid request by auctioning it among the DSPs of one account. A
 * request passes the key check, is inflated and decoded, and is filled from the connection if a
 * page sent it; its account comes from the key or else from the publisher id. The DSPs are then
 * asked within the time left, and the winners become a 200 answer, or a 204 when there are none.
 * The route's settings are shared by all requests, while everything else lives in the coroutine of
 * one request. Accounts are reached through raw pointers into a snapshot that the key check's
 * result keeps alive.
 */
#include "ssp-main/openrtb_handler.h"

#include <boost/beast/core/string.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "ssp-main/browser_caller.h"
#include "ssp-main/publisher_keys.h"
#include "ssp-main/sale_terms.h"
#include "ssp-main/query_values.h"
#include "ssp/accounts/current.h"
#include "ssp/accounts/key_digest.h"
#include "ssp/ad/answer_body.h"
#include "ssp/ad/pipeline.h"
#include "ssp/ad/run_values.h"
#include "ssp/config/service_config.h"
#include "ssp/curl/gzip.h"
#include "ssp/metrics/metrics.h"
#include "ssp/openrtb/bid_answer.h"
#include "ssp/openrtb/bid_request.h"
#include "ssp/openrtb/device_fill.h"
#include "ssp/openrtb/dsp_body.h"

namespace service {

namespace http = boost::beast::http;

namespace {

constexpr std::string_view kJson = "application/json";
// The listener's body limit, which an inflated body keeps to as well.
constexpr std::size_t kMaxBodyBytes = 1024 * 1024;
// The time an upstream gets when neither it nor its account says.
constexpr std::int64_t kDefaultTmax = 300;

// Filled once when the handler is created and shared by all its requests, whereas currency and
// sale terms ask config::Current() anew for each request.
struct Route {
    ad::PipelineEdges edges;
    std::int64_t margin = 0;
    TrustedProxies proxies;
};

// A missing header and an empty one look the same to the caller. The view points into the request
// and is valid only as long as that is.
template <class Name>
std::string_view HeaderValue(const HttpRequest& request, Name name) {
    const auto header = request.find(name);
    return header == request.end() ? std::string_view() : std::string_view(header->value());
}

// A page's request ("Origin" sent) lacking the device's user agent or address
// gets them from the connection; the request is read again with them.
std::string FilledFromConnection(const HandlerContext& ctx, const TrustedProxies& proxies,
                                 openrtb::UpstreamRequest& up) {
    const auto client = ClientAddress(ctx.peer, HeaderValue(ctx.request, "X-Forwarded-For"), proxies);
    const std::string address = client.is_unspecified() ? std::string() : client.to_string();
    openrtb::ConnectionDevice from;
    from.ua = HeaderValue(ctx.request, http::field::user_agent);
    (client.is_v4() ? from.ip : from.ipv6) = address;
    std::string filled = openrtb::FillDevice(up.text, from);
    // An unchanged length therefore means nothing was added, and `up` stands as decoded. The empty
    // return value means success, as it does for DecodeBidRequest.
    if (filled.size() == up.text.size()) {  // filling only ever adds
        return {};
    }
    return openrtb::DecodeBidRequest(std::move(filled), up);
}

// The body as sent, inflated when it came gzip-compressed; empty text and a
// message when it cannot be read.
std::string BodyText(const HttpRequest& request, std::string& error) {
    const auto encoding = request.find(http::field::content_encoding);
    // Encoding names are compared without regard to case, so "GZIP" and "Identity" are understood
    // too.
    if (encoding == request.end() || encoding->value().empty() ||
        boost::beast::iequals(encoding->value(), "identity")) {
        return request.body();
    }
    if (!boost::beast::iequals(encoding->value(), "gzip")) {
        error = "BidRequest: Content-Encoding " + std::string(encoding->value()) + " is not accepted (gzip is)";
        return {};
    }
    // The limit applies to the inflated size, 1024 * 1024 = 1048576 bytes, so a small compressed
    // body cannot grow past what an uncompressed one may have.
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
        // Ids without an entry are skipped. With 9 unknown, the list 4, 9, 4 gives the entry of 4
        // once.
        if (dsp != nullptr && seen.insert(id).second) {
            dsps.push_back(*dsp);
        }
    }
    return dsps;
}

// The version must match one of these texts exactly; an entry with any other or none counts as not
// reading answers.
bool ReadsAnswer(const customapi::Dsp& dsp) { return dsp.Ver == "2.5" || dsp.Ver == "2.6"; }

}  // namespace

Handler processOpenRtbAuction(redisClient::RedisClient& store) {
    auto route = std::make_shared<Route>();
    route->edges = ad::ServiceEdges(store, config::Current());
    route->margin = config::Current().OpenRtbTmaxMargin;
    std::string bad_proxies;
    if (auto proxies = ParseTrustedProxies(config::Current().TrustedProxies, bad_proxies)) {
        route->proxies = std::move(*proxies);
    }
    // `route` belongs to the lambda object, not to the coroutine's frame, so the handler must
    // outlive the calls it has started. `ctx` is a reference and must last until the answer too.
    return [route](const HandlerContext& ctx) -> boost::asio::awaitable<HttpResponse> {
        const std::string query_key = QueryValue(ctx.raw_query, "key");
        // Browsers send a preflight without the real request's credentials, so only a key in the
        // query can identify the account here. It is answered before the clock starts and is not
        // counted as an ad request.
        if (ctx.request.method() == http::verb::options) {
            auto all = accounts::Current();
            const accounts::Account* keyed =
                all && !query_key.empty() ? all->ByKeyDigest(accounts::KeyDigest(query_key)) : nullptr;
            co_return PreflightAnswer(ctx.request, all.get(), keyed);
        }
        const auto started = std::chrono::steady_clock::now();
        auto count = [started](metrics::AdOutcome outcome) {
            metrics::CountAdRequest(outcome, std::chrono::steady_clock::now() - started);
        };
        const std::string_view origin = HeaderValue(ctx.request, http::field::origin);
        // `finish` reads this by reference when it runs. Answers given before an account is known,
        // such as a refused key, therefore carry no permission for the origin; later ones may.
        const accounts::Account* account = nullptr;
        // Every answer varies with the Origin; a listed origin of the caller's
        // account may read it, with credentials.
        auto finish = [&](HttpResponse answer) {
            answer.set(http::field::vary, "Origin");
            if (account != nullptr && OriginListed(*account, origin)) {
                AllowOrigin(answer, origin);
            }
            return answer;
        };
        auto refuse = [&](http::status status, std::string_view message) {
            count(metrics::AdOutcome::kRejected);
            return finish(MakeResponse(ctx.request, status, kJson, ad::MessageBody(message)));
        };
        // `account` and `all` point into the accounts this result holds, so it has to live until
        // the answer is finished.
        const KeyCheck key = CheckPublisherKey(ctx.request, query_key);
        if (key.refused) {
            // A refused key goes to a counter of its own and does not pass through `count`.
            metrics::CountKeyRefused(*key.refused);
            co_return finish(KeyRefusedAnswer(ctx.request, *key.refused));
        }
        account = key.caller.account;
        std::string error;
        std::string text = BodyText(ctx.request, error);
        // The error text decides, not the body: an empty body is no error at this point and goes
        // on to the decoder.
        if (!error.empty()) {
            co_return refuse(http::status::bad_request, error);
        }
        openrtb::UpstreamRequest up;
        if (error = openrtb::DecodeBidRequest(std::move(text), up); !error.empty()) {
            co_return refuse(http::status::bad_request, error);
        }
        if (!origin.empty()) {
            if (error = FilledFromConnection(ctx, route->proxies, up); !error.empty()) {
                co_return refuse(http::status::bad_request, error);
            }
        }
        const accounts::Accounts* all = key.caller.accounts.get();
        // A publisher id is consulted only when the key named no account, so it cannot override
        // the key's account.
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
        // The request's own tmax comes first, then the account's, then the default. With a tmax of
        // 200 and a margin of 50, 150 is left for the DSPs; a margin as large as the budget leaves
        // nothing, and no DSP is asked.
        const std::int64_t budget = up.tmax ? *up.tmax : account->tmax.value_or(kDefaultTmax);
        const std::int64_t left = budget - route->margin;
        std::map<std::int64_t, std::string> answers;  // by DSP id: what the winners' members come from
        std::map<std::string, customapi::CustomResponse> winners;
        std::map<std::string, double> exchange_prices;
        const std::string currency = ExchangeCurrency(config::Current(), all);
        if (!dsps.empty() && left > 0) {
            const ad::PipelineEdges& edges = route->edges;
            // The DSPs see a newly made request id, while the upstream gets its own id back in the
            // response.
            const ad::RunValues run = ad::DeriveRunValues(up.row, edges.new_request_id());
            // Taken from the text after any filling, so the DSPs' bodies include the device values
            // added from the connection.
            const std::vector<openrtb::Member> top = openrtb::Members(up.text);
            const ad::SaleTerms sale = SaleBy(all, account, openrtb::SupplyChainOf(openrtb::Find(top, "source")),
                                              run.request_id, config::Current());
            // The account's floor holds in the auction; the request goes out as sent.
            const ad::AuctionTerms terms =
                ad::TermsFor(up.row, sale.account_floor, sale.currency, sale.rates, sale.max_price);
            // The steps refer to local variables of this block, which stay in place because the
            // auction is awaited before the block ends.
            ad::RoundSteps steps;
            steps.body_for = [&](const customapi::Dsp& dsp) {
                openrtb::DspEdits edits;
                edits.request_id = run.request_id;
                edits.tmax = ad::CallLimit(left, edges.tmax_max);  // what each call is given at most
                edits.at = dsp.AT;
                edits.cur = &dsp.Cur;
                edits.layout = openrtb::LayoutOf(dsp.Ver);
                edits.schain = sale.schain;
                return openrtb::DspBody(top, edits);
            };
            steps.track_request = [&](const customapi::Dsp& dsp) {
                return edges.track_request(run.request_id, up.row, dsp.Cur, dsp.ID, run.banner_type);
            };
            steps.reads_answer = ReadsAnswer;
            steps.keep_answer = [&answers](const customapi::Dsp& dsp, std::string answer) {
                answers[dsp.ID] = std::move(answer);
            };
            // The last argument is a point in time counted from the arrival of the request, so
            // time spent on decoding is already used up.
            ad::AuctionResult auction =
                co_await ad::AskAndAuction(dsps, left, run, steps, edges, &terms, started + edges.request_deadline);
            winners = std::move(auction.winners);
            exchange_prices = std::move(auction.exchange_prices);
        }
        // Reached without DSPs, without time left, or without a winning bid; the upstream gets the
        // same empty 204 for each.
        if (winners.empty()) {
            count(metrics::AdOutcome::kWithoutAds);
            co_return finish(MakeResponse(ctx.request, http::status::no_content, {}, {}));
        }
        HttpResponse answer =
            MakeResponse(ctx.request, http::status::ok, kJson,
                         openrtb::BidResponseBody(up.id, winners, answers, currency, exchange_prices));
        // Counted after the body is built, so the recorded duration includes that work.
        count(metrics::AdOutcome::kWithAds);
        co_return finish(std::move(answer));
    };
}

}  // namespace service
