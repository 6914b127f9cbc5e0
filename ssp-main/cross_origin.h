#pragma once
// What the VAST document routes add so that players on other sites may read them.

#include <optional>
#include <string>
#include <string_view>

#include "ssp-main/handler.h"

namespace service {

/// The origin of a Referer value: the scheme in lower case, "://", then the host as
/// written with its port, without user information, path, query or fragment.
/// Empty text, or text without scheme and host, gives "://"; "//host/..." gives
/// "://host". Nothing when the value is not a URL at all (a control character, a
/// port that is not a number).
std::optional<std::string> OriginFromReferer(std::string_view referer);

/// A document answer: Content-Type "text/xml; charset=utf-8" followed by the
/// cross-origin headers, in that order. Without an origin the Allow-Origin header
/// is left out.
HttpResponse CrossOriginResponse(const HttpRequest& request, const std::optional<std::string>& origin,
                                 std::string body);

/// The plain-text error answer: `status`, Content-Type "text/plain; charset=utf-8",
/// X-Content-Type-Options "nosniff", and `message` plus a line feed as body. With
/// `cross_origin`, the cross-origin headers follow the content type.
HttpResponse PlainTextError(const HttpRequest& request, boost::beast::http::status status,
                            std::string_view message,
                            const std::optional<std::optional<std::string>>& cross_origin = std::nullopt);

}  // namespace service
