#pragma once
// What a route handler sees and returns.

#include <functional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/string_body.hpp>

namespace httpserver {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;
using HttpResponse = boost::beast::http::response<boost::beast::http::string_body>;

struct HandlerContext {
    const HttpRequest& request;
    std::string_view path;       // percent-decoded path, as routed
    std::string_view raw_query;  // the target after "?", undecoded
    boost::asio::ip::address peer;  // the connection's remote address (unspecified when unknown)
};

using Handler = std::function<boost::asio::awaitable<HttpResponse>(const HandlerContext&)>;

/// A response with status, content type and body; Content-Length is set.
HttpResponse MakeResponse(const HttpRequest& request, boost::beast::http::status status,
                          std::string_view content_type, std::string body);

}  // namespace httpserver
