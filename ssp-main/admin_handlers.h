#pragma once
// The admin listener's routes: metrics and readiness.

#include <chrono>

#include "ssp-main/handler.h"
#include "ssp/metrics/readiness.h"

namespace service {

/// GET "/metrics": the Prometheus text exposition.
boost::asio::awaitable<HttpResponse> metricsPage(const HandlerContext& ctx);

/// GET "/readyz": 200 "ok" when Redis and ClickHouse answered within `max_age`,
/// otherwise 503 naming the dependencies that did not; 503 "not ready: stopping"
/// once the process is stopping.
Handler readyz(const metrics::Readiness& readiness, std::chrono::steady_clock::duration max_age);

}  // namespace service
