#pragma once

#include <string>

#include "ssp-main/handler.h"

namespace service {

/// "/" for any method: the fixed home page.
boost::asio::awaitable<HttpResponse> home(const HandlerContext& ctx);

/// The load-test service's verification paths: answers "loaderio-" + token.
Handler validataion(std::string token);

}  // namespace service
