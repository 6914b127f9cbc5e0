#include "ssp-main/routes.h"

#include "ssp-main/home_handlers.h"

namespace service {

void RegisterRoutes(Router& router, const config::ServiceConfig& config) {
    router.Add("/", {}, home);
    if (!config.LoaderioToken.empty()) {
        const std::string base = "/loaderio-" + config.LoaderioToken;
        router.Add(base + ".txt", {"GET"}, validataion(config.LoaderioToken));
        router.Add(base, {"GET"}, validataion(config.LoaderioToken));
        router.Add(base + ".html", {"GET"}, validataion(config.LoaderioToken));
    }
    // The ad request, notice and VAST routes are registered here as their handlers land.
}

}  // namespace service
