#include "ssp-main/routes.h"

#include "ssp-main/ad_request_handler.h"
#include "ssp-main/home_handlers.h"
#include "ssp-main/notice_handlers.h"
#include "ssp-main/openrtb_handler.h"
#include "ssp-main/sellers_handler.h"
#include "ssp-main/vast_handlers.h"

namespace service {

void RegisterRoutes(httpserver::Router& router, const config::ServiceConfig& config, redisClient::RedisClient& store) {
    router.Add("/", {}, home);
    if (!config.LoaderioToken.empty()) {
        const std::string base = "/loaderio-" + config.LoaderioToken;
        router.Add(base + ".txt", {"GET"}, validataion(config.LoaderioToken));
        router.Add(base, {"GET"}, validataion(config.LoaderioToken));
        router.Add(base + ".html", {"GET"}, validataion(config.LoaderioToken));
    }
    router.Add("/ssp_request", {"POST"}, processRequest(store));
    router.Add("/openrtb2/auction", {"POST", "OPTIONS"}, processOpenRtbAuction(store));
    RelaySettings relay;
    relay.link_key = config.LinkKey;
    router.Add("/win_notice", {"GET"}, processWinnotice(relay));
    const EventLinkSettings event_links = EventLinkSettings::From(config);
    // Seen keys live as long as the links may be taken: an older link is refused anyway.
    const SeenSettings seen{&store, config.LinkTtlSeconds};
    router.Add("/billing_notice", {"GET"}, processBillingnotice(relay, seen));
    router.Add("/imp_url", {"GET"}, processImpUrl(event_links, seen));
    router.Add("/loss_notice", {"GET"}, processLossnotice(relay));
    router.Add("/vast_wrapper", {"GET"}, processVastWrapper(store));
    router.Add("/vast_tracking", {"GET"}, processVastTracking(event_links, seen));
    router.Add("/VastWrapper", {"GET"}, VastWrapper(store));
    router.Add("/sellers.json", {"GET"}, processSellersJson);
}

void RegisterRoutes(httpserver::Router& router, const config::ServiceConfig& config) {
    // Static, so the client still exists after this call returns while the routes stay in the
    // router; tables built through this overload share the one instance.
    static redisClient::RedisClient unconnected;
    RegisterRoutes(router, config, unconnected);
}

}  // namespace service
