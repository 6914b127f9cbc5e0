#include "ssp-main/routes.h"

#include "ssp-main/ad_request_handler.h"
#include "ssp-main/home_handlers.h"

namespace service {

void RegisterRoutes(Router& router, const config::ServiceConfig& config, redisClient::RedisClient& store) {
    router.Add("/", {}, home);
    if (!config.LoaderioToken.empty()) {
        const std::string base = "/loaderio-" + config.LoaderioToken;
        router.Add(base + ".txt", {"GET"}, validataion(config.LoaderioToken));
        router.Add(base, {"GET"}, validataion(config.LoaderioToken));
        router.Add(base + ".html", {"GET"}, validataion(config.LoaderioToken));
    }
    router.Add("/ssp_request", {"POST"}, processRequest(store));
    // The notice and VAST routes are registered here as their handlers land.
}

void RegisterRoutes(Router& router, const config::ServiceConfig& config) {
    static redisClient::RedisClient unconnected;
    RegisterRoutes(router, config, unconnected);
}

}  // namespace service
