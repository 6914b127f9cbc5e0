#include "ssp-main/admin_routes.h"

#include "ssp-main/handler.h"

namespace service {

namespace {

boost::asio::awaitable<HttpResponse> healthz(const HandlerContext& ctx) {
    co_return MakeResponse(ctx.request, boost::beast::http::status::ok, "text/plain; charset=utf-8", "ok");
}

}  // namespace

void RegisterAdminRoutes(httpserver::Router& router) { router.Add("/healthz", {"GET"}, healthz); }

}  // namespace service
