#pragma once
// The admin listener's bearer token: who may read metrics and reports and start
// a roll-up once the listener is reachable beyond this machine.

#include <string>

#include "ssp-main/handler.h"
#include "ssp/httpserver/listener.h"

namespace service {

/// `handler`, run only for requests carrying "Authorization: Bearer <token>"
/// (compared in constant time); others get 401 with "WWW-Authenticate: Bearer".
Handler RequireAdminToken(std::string token, Handler handler);

/// Puts every route of `admin` but "/healthz" and "/readyz" behind the token
/// (load balancers probe those without one). An empty token changes nothing.
void GuardAdminRoutes(httpserver::Router& admin, const std::string& token);

/// True when `address` binds only this machine's loopback interface.
bool IsLoopbackListen(const httpserver::ListenAddress& address);

}  // namespace service
