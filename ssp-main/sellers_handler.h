#pragma once
// GET "/sellers.json": the exchange's sellers list, from the accounts in force.

#include "ssp-main/handler.h"

namespace service {

/// 200 with the sellers.json of the accounts in force ("application/json",
/// cacheable for ten minutes), so it follows every reload; 404 without an
/// accounts file.
boost::asio::awaitable<HttpResponse> processSellersJson(const HandlerContext& ctx);

}  // namespace service
