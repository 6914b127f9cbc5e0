/*
 * Answers metrics and readiness requests as coroutines. Metrics are scraped afresh for each
 * request; the readiness handler is built once around a shared record and an age limit, then
 * judges that record anew on each call, checking for a stop before it looks at the dependencies.
 */
#include "ssp-main/admin_handlers.h"

#include "ssp/metrics/metrics.h"

namespace service {

namespace http = boost::beast::http;

namespace {

constexpr std::string_view kText = "text/plain; charset=utf-8";

}  // namespace

boost::asio::awaitable<HttpResponse> metricsPage(const HandlerContext& ctx) {
    co_return MakeResponse(ctx.request, http::status::ok, metrics::kContentType, metrics::Scrape());
}

Handler readyz(const metrics::Readiness& readiness, std::chrono::steady_clock::duration max_age) {
    // `readiness` is captured by reference and must outlive the returned handler; `max_age` is
    // copied.
    return [&readiness, max_age](const HandlerContext& ctx) -> boost::asio::awaitable<HttpResponse> {
        // A stopping instance takes no new work: the load balancer is told first.
        if (readiness.Stopping()) {
            co_return MakeResponse(ctx.request, http::status::service_unavailable, kText, "not ready: stopping");
        }
        const std::string failing = readiness.Failing(std::chrono::steady_clock::now(), max_age);
        if (failing.empty()) {
            co_return MakeResponse(ctx.request, http::status::ok, kText, "ok");
        }
        co_return MakeResponse(ctx.request, http::status::service_unavailable, kText,
                               "not ready: " + failing + " not answering");
    };
}

}  // namespace service
