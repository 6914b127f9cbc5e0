/*
 * Renders the sellers list from the current accounts on each request, so there is no stored copy
 * to refresh when they change; with no accounts it answers 404 and a JSON message instead of an
 * empty list.
 */
#include "ssp-main/sellers_handler.h"

#include "ssp/accounts/current.h"
#include "ssp/accounts/sellers_json.h"
#include "ssp/ad/answer_body.h"

namespace service {

namespace http = boost::beast::http;

boost::asio::awaitable<HttpResponse> processSellersJson(const HandlerContext& ctx) {
    const std::shared_ptr<const accounts::Accounts>& all = accounts::Current();
    if (!all) {
        co_return MakeResponse(ctx.request, http::status::not_found, "application/json",
                               ad::MessageBody("no sellers are published"));
    }
    HttpResponse answer = MakeResponse(ctx.request, http::status::ok, "application/json", accounts::SellersJson(*all));
    // Buyers' crawlers fetch it daily at most; a reload shows within ten minutes.
    answer.set(http::field::cache_control, "public, max-age=600");
    co_return answer;
}

}  // namespace service
