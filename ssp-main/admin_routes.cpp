#include "ssp-main/admin_routes.h"

#include "ssp-main/admin_handlers.h"
#include "ssp-main/handler.h"
#include "ssp/metrics/readiness.h"

namespace service {

namespace {

boost::asio::awaitable<HttpResponse> healthz(const HandlerContext& ctx) {
    co_return MakeResponse(ctx.request, boost::beast::http::status::ok, "text/plain; charset=utf-8", "ok");
}

// Redis and ClickHouse are probed every second: five seconds without an answer
// is a dependency down, not a slow probe.
constexpr std::chrono::seconds kReadyWithin{5};

}  // namespace

void RegisterAdminRoutes(httpserver::Router& router) {
    router.Add("/healthz", {"GET"}, healthz);
    router.Add("/readyz", {"GET"}, readyz(metrics::GlobalReadiness(), kReadyWithin));
    router.Add("/metrics", {"GET"}, metricsPage);
}

}  // namespace service
