#include "ssp-main/notice_handlers.h"

#include "ssp-main/query_values.h"
#include "ssp-main/relay.h"
#include "ssp-main/seen_once.h"
#include "ssp/ad/links.h"
#include "ssp/clickClient/recorders.h"
#include "ssp/logger/logger.h"
#include "ssp/metrics/metrics.h"

namespace service {

namespace http = boost::beast::http;

namespace {

HttpResponse Empty(const HandlerContext& ctx, http::status status = http::status::ok) {
    return MakeResponse(ctx.request, status, {}, {});
}

// Only links this service built may make it send requests: anyone else could
// otherwise use the relays to reach arbitrary hosts from here.
bool Signed(const HandlerContext& ctx, std::string_view path, const RelaySettings& settings,
            metrics::LinkRoute route) {
    const ad::LinkCheck check = ad::CheckRelayLink(path, ctx.raw_query, settings.link_key);
    if (check == ad::LinkCheck::kGood) {
        return true;
    }
    metrics::CountLinkRefused(route, RefusalOf(check));
    SSP_LOG("relay link refused (signature missing or wrong):", path);
    return false;
}

metrics::LinkRoute RouteOf(metrics::NoticeKind kind) {
    switch (kind) {
        case metrics::NoticeKind::kWin:
            return metrics::LinkRoute::kWin;
        case metrics::NoticeKind::kBilling:
            return metrics::LinkRoute::kBilling;
        default:
            return metrics::LinkRoute::kLoss;
    }
}

// True when the link is to be acted on: its first sighting, or one the store could
// not check (counted). A repeat is counted and answered as usual.
boost::asio::awaitable<bool> TakeOnce(const SeenSettings& seen, std::string key, metrics::LinkRoute route) {
    // Awaited apart from the test: g++ 12 miscompiles a co_await in a switch condition.
    const Sighting sighting = co_await FirstSighting(seen, std::move(key));
    if (sighting == Sighting::kRepeat) {
        metrics::CountLinkRepeated(route);
        co_return false;
    }
    if (sighting == Sighting::kUnchecked) {
        metrics::CountSeenUnchecked(route);
    }
    co_return true;
}

// Checks the link, relays the bidder URL carried in `parameter` and counts the outcome.
// With `seen`, a link relays once: a repeat is answered as usual and sends nothing.
boost::asio::awaitable<HttpResponse> Relay(const HandlerContext& ctx, std::string_view path,
                                           std::string_view parameter, const RelaySettings& settings,
                                           metrics::NoticeKind kind, RelayEcho echo,
                                           const SeenSettings* seen = nullptr) {
    if (!Signed(ctx, path, settings, RouteOf(kind))) {
        metrics::CountNotice(kind, false);
        co_return Empty(ctx, http::status::forbidden);
    }
    if (seen != nullptr) {
        std::string key = SeenKey(SeenKind::kBilling, {QueryValue(ctx.raw_query, "requestid"),
                                                       QueryValue(ctx.raw_query, "id"),
                                                       QueryValue(ctx.raw_query, "bidderid"),
                                                       QueryValue(ctx.raw_query, parameter)});
        if (!co_await TakeOnce(*seen, std::move(key), RouteOf(kind))) {
            co_return Empty(ctx);
        }
    }
    const RelayOutcome relayed = co_await RelayNotice(QueryValue(ctx.raw_query, parameter), settings.options, echo);
    metrics::CountNotice(kind, relayed.relayed);
    if (relayed.refused != curl::Refusal::kNone) {
        metrics::CountRelayRefused(curl::RefusalLabel(relayed.refused));
    }
    co_return Empty(ctx);
}

}  // namespace

Handler processImpUrl(EventLinkSettings settings, SeenSettings seen) {
    return [settings = std::move(settings), seen](const HandlerContext& ctx) -> boost::asio::awaitable<HttpResponse> {
        if (!TakeEventLink("/imp_url", ctx.raw_query, metrics::LinkRoute::kImpression, settings)) {
            co_return Empty(ctx);
        }
        const std::string zoneid = QueryValue(ctx.raw_query, "zoneid");
        const std::string bidderid = QueryValue(ctx.raw_query, "bidderid");
        const std::string requestid = QueryValue(ctx.raw_query, "requestid");
        // One win per request, impression and bidder: the issue time is left out, so a
        // beacon signed again for the same ad is the same win.
        std::string key = SeenKey(SeenKind::kImpression,
                                  {requestid, QueryValue(ctx.raw_query, "id"), bidderid, zoneid,
                                   QueryValue(ctx.raw_query, "bannerid"), QueryValue(ctx.raw_query, "campaignid")});
        if (!co_await TakeOnce(seen, std::move(key), metrics::LinkRoute::kImpression)) {
            co_return Empty(ctx);
        }
        const std::string banner_type = QueryValue(ctx.raw_query, "banner_type");
        const std::string price = QueryValue(ctx.raw_query, "won_price");
        logger::Out("zoneid", zoneid, "bidderid", bidderid, "requestid", requestid, "banner_type", banner_type,
                    "price", price);
        // Bidder ids are 16-bit and zone ids unsigned in the statistics: out-of-range
        // values wrap as two's complement (70000 is 4464, -1 is 2^64-1).
        clickClient::Track_win(requestid, static_cast<std::uint16_t>(ParseInteger(bidderid)),
                               static_cast<std::uint64_t>(ParseInteger(zoneid)), banner_type, ParsePrice(price));
        metrics::CountBeacon();
        co_return Empty(ctx);
    };
}

Handler processWinnotice(RelaySettings settings) {
    // The settings live in the lambda object, not in the coroutine it starts, so the handler has
    // to outlive every call in progress.
    return
        [settings = std::move(settings)](const HandlerContext& ctx) -> boost::asio::awaitable<HttpResponse> {
            logger::Out("winnotice url called");
            co_return co_await Relay(ctx, "/win_notice", "nurl", settings, metrics::NoticeKind::kWin,
                                     RelayEcho::kWinNotice);
        };
}

Handler processBillingnotice(RelaySettings settings, SeenSettings seen) {
    return
        [settings = std::move(settings), seen](const HandlerContext& ctx) -> boost::asio::awaitable<HttpResponse> {
            co_return co_await Relay(ctx, "/billing_notice", "burl", settings, metrics::NoticeKind::kBilling,
                                     RelayEcho::kQuiet, &seen);
        };
}

Handler processLossnotice(RelaySettings settings) {
    return
        [settings = std::move(settings)](const HandlerContext& ctx) -> boost::asio::awaitable<HttpResponse> {
            logger::StdErr("loss", QueryValue(ctx.raw_query, "id"));
            logger::StdErr("loss", QueryValue(ctx.raw_query, "bidderid"));
            co_return co_await Relay(ctx, "/loss_notice", "lurl", settings, metrics::NoticeKind::kLoss,
                                     RelayEcho::kQuiet);
        };
}

}  // namespace service
