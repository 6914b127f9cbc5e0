/*
 * Derives an origin from a Referer value and builds document and error answers that pages on other
 * sites can read. The origin is passed in by the caller, as an optional whose absence drops one
 * header and keeps the rest. Both kinds of answer share one helper, so their cross-origin headers
 * stay identical.
 */
#include "ssp-main/cross_origin.h"

#include <cctype>

namespace service {

namespace http = boost::beast::http;

namespace {

bool IsSchemeChar(char c, bool first) {
    // The cast matters: the character functions are undefined for negative values, which bytes
    // above 0x7f give where char is signed.
    if (std::isalpha(static_cast<unsigned char>(c))) {
        return true;
    }
    return !first && (std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.');
}

// A port after the host's last ":" must be digits (an IPv6 literal keeps its own colons).
bool PortIsValid(std::string_view host) {
    std::size_t colon = host.rfind(':');
    if (colon == std::string_view::npos) {
        return true;
    }
    // For "[::1]:8080" the bracket closes at index 4, so index 5 must be the colon and "8080" is
    // checked. "[::1]" ends at its bracket and has no port. An empty port, as in "host:", passes.
    if (!host.empty() && host.front() == '[') {
        const std::size_t close = host.find(']');
        if (close == std::string_view::npos) {
            return false;
        }
        if (close == host.size() - 1) {
            return true;
        }
        if (host[close + 1] != ':') {
            return false;
        }
        colon = close + 1;
    }
    for (char c : host.substr(colon + 1)) {
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

void AddCrossOriginHeaders(HttpResponse& res, const std::optional<std::string>& origin) {
    if (origin) {
        res.set("Access-Control-Allow-Origin", *origin);
    }
    res.set("Access-Control-Allow-Credentials", "true");
    res.set("Access-Control-Allow-Methods", "POST, GET, OPTIONS, PUT, DELETE");
    res.set("Access-Control-Allow-Headers",
            "Accept, Content-Type, Content-Length, Accept-Encoding, Authorization,X-CSRF-Token");
    res.set("Access-Control-Expose-Headers", "Authorization");
}

}  // namespace

std::optional<std::string> OriginFromReferer(std::string_view referer) {
    for (char c : referer) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return std::nullopt;
        }
    }
    std::string scheme;
    std::string_view rest = referer;
    for (std::size_t i = 0; i < referer.size(); ++i) {
        const char c = referer[i];
        // Everything before the first colon is the scheme, if made of scheme characters.
        // "example.com/page" meets "/" first, so the scheme stays empty and rest remains the whole
        // text.
        if (c == ':' && i > 0) {
            for (char s : referer.substr(0, i)) {
                scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(s))));
            }
            rest = referer.substr(i + 1);
            break;
        }
        if (!IsSchemeChar(c, i == 0)) {
            break;
        }
    }
    std::string_view host;
    if (rest.substr(0, 2) == "//") {
        rest.remove_prefix(2);
        host = rest.substr(0, rest.find_first_of("/?#"));
        // Takes the last "@", so one inside the user information does not end up in the host.
        if (const std::size_t at = host.rfind('@'); at != std::string_view::npos) {
            host.remove_prefix(at + 1);
        }
        if (!PortIsValid(host)) {
            return std::nullopt;
        }
    }
    return scheme + "://" + std::string(host);
}

HttpResponse CrossOriginResponse(const HttpRequest& request, const std::optional<std::string>& origin,
                                 std::string body) {
    HttpResponse res{http::status::ok, request.version()};
    res.set(http::field::content_type, "text/xml; charset=utf-8");
    // Follows the content type because fields are sent in the order they were added.
    AddCrossOriginHeaders(res, origin);
    res.body() = std::move(body);
    // Computes Content-Length from the body, so the body must be set first.
    res.prepare_payload();
    return res;
}

HttpResponse PlainTextError(const HttpRequest& request, http::status status, std::string_view message,
                            const std::optional<std::optional<std::string>>& cross_origin) {
    HttpResponse res{status, request.version()};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    // The outer optional says whether to add the headers at all, the inner one whether an origin
    // is known.
    if (cross_origin) {
        AddCrossOriginHeaders(res, *cross_origin);
    }
    res.set("X-Content-Type-Options", "nosniff");
    res.body() = std::string(message) + "\n";
    res.prepare_payload();
    return res;
}

}  // namespace service
