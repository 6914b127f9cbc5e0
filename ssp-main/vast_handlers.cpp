/*
 * Builds the coroutine handlers that serve stored ad markup and record player events. The two
 * document handlers follow one path: take a key from the raw query, refuse a key of another kind
 * before the store is touched, read the store, then answer with the markup or a 404, counting the
 * outcome once. The tracking handler works in stages, first the link check, then the once-per-ad
 * check, then the row and its counter, and answers 200 however far it got. The document handlers
 * hold the store by reference, so it must outlive them, while the tracking handler keeps its own
 * settings objects.
 */
#include "ssp-main/vast_handlers.h"

#include "ssp-main/cross_origin.h"
#include "ssp-main/query_values.h"
#include "ssp/ad/store_keys.h"
#include "ssp/clickClient/recorders.h"
#include "ssp/logger/logger.h"
#include "ssp/metrics/metrics.h"
#include "ssp/vastxmlstructs/vast_json.h"
#include "ssp/vastxmlstructs/vast_xml_writer.h"

namespace service {

namespace http = boost::beast::http;

namespace {

// The origin is derived from the Referer header, not from Origin. Beast yields an empty string for
// an absent header, so the parser is also called with empty input.
std::optional<std::string> RequestOrigin(const HandlerContext& ctx) {
    return OriginFromReferer(ctx.request[http::field::referer]);
}

// False for a one-shot event its ad reported before (counted). Links without an ad
// (issued before they carried one) cannot be told apart: recorded, counted unchecked.
boost::asio::awaitable<bool> FirstOfItsAd(const HandlerContext& ctx, const SeenSettings& seen,
                                          const std::string& event) {
    if (!IsOneShotEvent(event)) {
        co_return true;
    }
    const std::string ad = QueryValue(ctx.raw_query, "ad");
    if (ad.empty()) {
        metrics::CountSeenUnchecked(metrics::LinkRoute::kVastTracking);
        co_return true;
    }
    // Lowered so that "firstQuartile" and "firstquartile" make the same key. Only ASCII letters
    // change, whatever the locale.
    std::string lower = event;
    for (char& c : lower) {
        c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    }
    // Ad, zone, exchange and event form the key together, so "start" and "complete" of one ad do
    // not shut each other out.
    std::string key = SeenKey(SeenKind::kPlayerEvent, {ad, QueryValue(ctx.raw_query, "zoneid"),
                                                       QueryValue(ctx.raw_query, "exchangeid"), lower});
    // Awaited apart from the test: g++ 12 miscompiles a co_await in a switch condition.
    const Sighting sighting = co_await FirstSighting(seen, std::move(key));
    if (sighting == Sighting::kRepeat) {
        metrics::CountLinkRepeated(metrics::LinkRoute::kVastTracking);
        co_return false;
    }
    // Only a repeat suppresses the event. When the check gave no answer the event is still
    // recorded, and this counter shows how often that happens.
    if (sighting == Sighting::kUnchecked) {
        metrics::CountSeenUnchecked(metrics::LinkRoute::kVastTracking);
    }
    co_return true;
}

}  // namespace

Handler processVastWrapper(redisClient::RedisClient& store) {
    return [&store](const HandlerContext& ctx) -> boost::asio::awaitable<HttpResponse> {
        std::string key = QueryValue(ctx.raw_query, "key");
        // Checked before anything is written or read: a key of another kind reaches
        // neither the store nor the logs.
        if (ad::CheckDocumentKey(key) == ad::KeyForm::kRefused) {
            metrics::CountStoreKeyRefused(metrics::KeyRoute::kDocument);
            metrics::CountVastDocument(metrics::VastAnswer::kNotFound);
            co_return PlainTextError(ctx.request, http::status::not_found, "Not Found");
        }
        logger::Out("key", key);
        vastxmlstructs::VastTypes stored;
        // The key is passed as a copy because the log line below still needs it.
        if (auto ec = co_await store.GetKey(key, stored)) {
            // A failed read leaves `stored` as it was: empty.
            SSP_LOG("Key : " + key + " expired or error in getting redis key: ", ec);
            metrics::CountVastDocument(metrics::VastAnswer::kNotFound);
            co_return PlainTextError(ctx.request, http::status::not_found, "Not Found");
        }
        // Writing cannot fail: every record value has an XML form.
        std::string xml = vastxmlstructs::WriteVastXml(stored, vastxmlstructs::XmlLayout::kIndented);
        metrics::CountVastDocument(metrics::VastAnswer::kServed);
        co_return CrossOriginResponse(ctx.request, RequestOrigin(ctx), std::move(xml));
    };
}

Handler VastWrapper(redisClient::RedisClient& store) {
    return [&store](const HandlerContext& ctx) -> boost::asio::awaitable<HttpResponse> {
        // Taken before the key check because the 404 answers of this handler carry the origin too.
        const auto origin = RequestOrigin(ctx);
        std::string key = QueryValue(ctx.raw_query, "overlaykey");
        if (ad::CheckOverlayKey(key) == ad::KeyForm::kRefused) {
            metrics::CountStoreKeyRefused(metrics::KeyRoute::kOverlay);
            metrics::CountVastDocument(metrics::VastAnswer::kNotFound);
            co_return PlainTextError(ctx.request, http::status::not_found, "Not Found", origin);
        }
        std::string markup;
        if (auto ec = co_await store.GetKey(std::move(key), markup)) {
            metrics::CountVastDocument(metrics::VastAnswer::kNotFound);
            co_return PlainTextError(ctx.request, http::status::not_found, "Not Found", origin);
        }
        metrics::CountVastDocument(metrics::VastAnswer::kServed);
        co_return CrossOriginResponse(ctx.request, origin, std::move(markup));
    };
}

Handler processVastTracking(EventLinkSettings settings, SeenSettings seen) {
    return [settings = std::move(settings), seen](const HandlerContext& ctx) -> boost::asio::awaitable<HttpResponse> {
        // The link check comes first, so a refused link never reaches the seen-once check.
        if (TakeEventLink("/vast_tracking", ctx.raw_query, metrics::LinkRoute::kVastTracking, settings)) {
            const std::string event = QueryValue(ctx.raw_query, "event");
            if (co_await FirstOfItsAd(ctx, seen, event)) {
                const std::int64_t zoneid = ParseInteger(QueryValue(ctx.raw_query, "zoneid"));
                const std::int64_t exchangeid = ParseInteger(QueryValue(ctx.raw_query, "exchangeid"));
                // The event keeps the case it had in the link: "creativeView" is recorded as such,
                // although its seen-once key was lowered.
                clickClient::Track_vast(static_cast<std::uint16_t>(exchangeid), static_cast<std::uint64_t>(zoneid),
                                        event);
                metrics::CountPlayerEvent();
            }
        }
        co_return MakeResponse(ctx.request, http::status::ok, {}, {});
    };
}

}  // namespace service
