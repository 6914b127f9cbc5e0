#pragma once

#include "ssp-main/router.h"
#include "ssp/config/service_config.h"

namespace service {

/// The service's route table, in registration order.
void RegisterRoutes(Router& router, const config::ServiceConfig& config);

}  // namespace service
