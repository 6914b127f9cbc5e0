#pragma once

#include "ssp/httpserver/router.h"
#include "ssp/config/service_config.h"
#include "ssp/redisClient/redis_client.h"

namespace service {

/// The service's route table, in registration order. `store` is the start-up
/// module's key-value client, handed to the handlers that use the store.
void RegisterRoutes(httpserver::Router& router, const config::ServiceConfig& config, redisClient::RedisClient& store);

/// The same with a store client that has no connection (tests of the table itself).
void RegisterRoutes(httpserver::Router& router, const config::ServiceConfig& config);

}  // namespace service
