#pragma once
// The admin listener's route table: operators' and load balancers' routes,
// served only on ORVANE_ADMIN_ADDR, never on the public ports.

#include "ssp/httpserver/router.h"

namespace service {

/// GET "/healthz": 200 "ok" while the process serves; GET "/readyz": 200 when
/// Redis and ClickHouse answered within the last five seconds, else 503 naming
/// them; GET "/metrics": the Prometheus exposition.
void RegisterAdminRoutes(httpserver::Router& router);

}  // namespace service
