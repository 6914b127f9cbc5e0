/*
 * Answers with fixed text held in memory, through a plain coroutine or a closure whose text is
 * built once.
 */
#include "ssp-main/home_handlers.h"

namespace service {

namespace http = boost::beast::http;

namespace {

constexpr std::string_view kHomePage =
    "<html>\n\t\t\t\t<title>Orvane API</title>    \n\t\t\t\t<body>\n\t\t\t\t\t<h1>Orvane API</h1>\n\t\t\t\t</"
    "body>\n\t\t\t</html>";

}  // namespace

boost::asio::awaitable<HttpResponse> home(const HandlerContext& ctx) {
    co_return MakeResponse(ctx.request, http::status::ok, "text/html; charset=utf-8", std::string(kHomePage));
}

Handler validataion(std::string token) {
    // The text lives in the closure, not in the coroutine frame, so the handler must outlive every
    // awaitable it returns.
    return [text = "loaderio-" + token](const HandlerContext& ctx) -> boost::asio::awaitable<HttpResponse> {
        co_return MakeResponse(ctx.request, http::status::ok, "text/plain; charset=utf-8", text);
    };
}

}  // namespace service
