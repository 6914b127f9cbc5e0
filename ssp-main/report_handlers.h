#pragma once
// GET /report and GET /report.csv on the admin listener: read the query, let the
// report package answer, write its answer.

#include "ssp-main/handler.h"
#include "ssp/config/service_config.h"
#include "ssp/httpserver/router.h"

namespace service {

/// Adds the two report routes to the admin listener's table. Each request opens its
/// own ClickHouse connection with the service's settings; the queries run on the
/// request's coroutine and no I/O thread waits on them.
void RegisterReportRoutes(httpserver::Router& admin, const config::ServiceConfig& config);

}  // namespace service
