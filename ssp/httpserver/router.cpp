/*
 * Matches a request's method and target against routes kept in registration order, and builds the
 * answers that need no handler. Decide cuts off the query, decodes the path and compares it with
 * its CleanPath form; only a path that is already clean reaches the route table. RouterResponse
 * then turns a redirect or refusal into a response through MakeResponse. A decision borrows from
 * the router's routes and from the target text, so both must outlive it.
 */
#include "ssp/httpserver/router.h"

#include <algorithm>

#include <boost/beast/http/field.hpp>

namespace httpserver {

namespace http = boost::beast::http;

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Path bytes that stay as they are when a decoded path goes back into a Location.
bool KeepsInPath(unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("-._~!$&'()*+,;=:@/").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string EncodePath(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(path.size());
    // The bytes are taken as unsigned so that c >> 4 stays within 0 to 15 for values from 0x80 up.
    // A decoded "?" goes out as "%3F"; left bare, it would start a query.
    for (unsigned char c : path) {
        if (KeepsInPath(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::string WithQuery(std::string location, std::string_view target) {
    auto q = target.find('?');
    // The query is copied undecoded with its "?", while a lone "?" at the end is dropped.
    if (q != std::string_view::npos && q + 1 < target.size()) {
        location += target.substr(q);
    }
    return location;
}

bool HasMethod(const Route& route, std::string_view method) {
    return route.methods.empty() ||
           std::find(route.methods.begin(), route.methods.end(), method) != route.methods.end();
}

}  // namespace

// Splits at "/" and keeps a stack of views into `path`, so ".." just pops the last segment and
// does nothing at the root: "/a/../../b" gives "/b".
std::string CleanPath(std::string_view path) {
    std::vector<std::string_view> segments;
    std::size_t i = 0;
    while (i <= path.size()) {
        auto slash = path.find('/', i);
        if (slash == std::string_view::npos) {
            slash = path.size();
        }
        auto seg = path.substr(i, slash - i);
        if (seg == "..") {
            if (!segments.empty()) {
                segments.pop_back();
            }
        } else if (!seg.empty() && seg != ".") {
            segments.push_back(seg);
        }
        i = slash + 1;
    }
    std::string out;
    for (auto seg : segments) {
        out.push_back('/');
        out += seg;
    }
    // With no segments left, as for "/..", the result would otherwise be an empty string.
    if (out.empty()) {
        return "/";
    }
    if (!path.empty() && path.back() == '/') {
        out.push_back('/');
    }
    return out;
}

// Decodes once and leaves "+" alone. `in` must not view `out`, which is cleared first; after a
// false return `out` holds only the part decoded so far.
bool DecodePath(std::string_view in, std::string& out) {
    out.clear();
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] != '%') {
            out.push_back(in[i]);
            continue;
        }
        // Both digits must lie inside the input: in "/imp%5" the "%" is at 4 and the size is 6, so
        // 4 + 2 >= 6 fails it.
        if (i + 2 >= in.size()) {
            return false;
        }
        int hi = HexValue(in[i + 1]);
        int lo = HexValue(in[i + 2]);
        if (hi < 0 || lo < 0) {
            return false;
        }
        // For "%5F" this is 5 * 16 + 15 = 95, the "_" character.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return true;
}

void Router::Add(std::string path, std::vector<std::string> methods, Handler handler) {
    routes_.push_back(Route{std::move(path), std::move(methods), std::move(handler)});
}

// Each handler is moved into `wrap` and replaced by what comes back. Routes added later stay
// unwrapped, and a second call wraps the wrappers again.
void Router::WrapHandlers(const std::function<Handler(const std::string& path, Handler handler)>& wrap) {
    for (Route& route : routes_) {
        route.handler = wrap(route.path, std::move(route.handler));
    }
}

RouteDecision Router::Decide(std::string_view method, std::string_view target) const {
    RouteDecision d;
    auto q = target.find('?');
    std::string_view raw_path = target.substr(0, q);
    // absolute-form targets carry the scheme and authority before the path
    if (raw_path.starts_with("http://") || raw_path.starts_with("https://")) {
        auto slash = raw_path.find('/', raw_path.find("//") + 2);
        raw_path = slash == std::string_view::npos ? std::string_view("/") : raw_path.substr(slash);
    }
    std::string path;
    if (!DecodePath(raw_path, path)) {
        d.kind = RouteDecision::Kind::kBadRequest;
        return d;
    }
    // CleanPath's result starts with "/", so without this a path lacking one would always differ
    // from it and be redirected.
    if (path.empty() || path.front() != '/') {
        path.insert(path.begin(), '/');
    }
    // Cleaning comes after decoding, so escaped dots and slashes are treated like plain ones. The
    // redirect is given whether or not a route exists for the clean path.
    std::string clean = CleanPath(path);
    if (clean != path) {
        d.kind = RouteDecision::Kind::kRedirect;
        d.location = WithQuery(EncodePath(clean), target);
        return d;
    }
    bool path_matched = false;
    for (const Route& route : routes_) {
        bool exact = route.path == path;
        // True when one path is the other plus a final "/": route "/dir/" (5 bytes) against "/dir"
        // (4), or the reverse.
        bool slash_differs =
            !exact && ((route.path.size() + 1 == path.size() && path.back() == '/' &&
                        path.compare(0, route.path.size(), route.path) == 0) ||
                       (path.size() + 1 == route.path.size() && route.path.back() == '/' &&
                        route.path.compare(0, path.size(), path) == 0));
        if (!exact && !slash_differs) {
            continue;
        }
        // The method is checked before the slash, so a GET for "/ssp_request/" on a POST route
        // ends as 405, not as a redirect. The search goes on because a later route may share the
        // path and take the method.
        if (!HasMethod(route, method)) {
            path_matched = true;
            continue;
        }
        if (slash_differs) {
            d.kind = RouteDecision::Kind::kRedirect;
            d.location = WithQuery(EncodePath(route.path), target);
            return d;
        }
        d.kind = RouteDecision::Kind::kHandle;
        // Points into routes_, so a later Add may leave it dangling when the vector grows.
        d.route = &route;
        d.path = std::move(path);
        // The npos case needs its own branch: npos + 1 wraps to 0 and would return the whole
        // target as the query.
        d.raw_query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
        return d;
    }
    d.kind = path_matched ? RouteDecision::Kind::kMethodNotAllowed : RouteDecision::Kind::kNotFound;
    return d;
}

HttpResponse RouterResponse(const HttpRequest& request, const RouteDecision& decision) {
    switch (decision.kind) {
        case RouteDecision::Kind::kRedirect: {
            auto res = MakeResponse(request, http::status::moved_permanently, {}, {});
            res.set(http::field::location, decision.location);
            return res;
        }
        case RouteDecision::Kind::kMethodNotAllowed:
            return MakeResponse(request, http::status::method_not_allowed, {}, {});
        case RouteDecision::Kind::kBadRequest:
            return MakeResponse(request, http::status::bad_request, "text/plain; charset=utf-8",
                                "400 Bad Request");
        case RouteDecision::Kind::kNotFound:
        // kHandle is the listener's to run through the route's handler; passed here, it gets the
        // same 404.
        case RouteDecision::Kind::kHandle:
            break;
    }
    auto res = MakeResponse(request, http::status::not_found, "text/plain; charset=utf-8",
                            "404 page not found\n");
    res.set("X-Content-Type-Options", "nosniff");
    return res;
}

HttpResponse MakeResponse(const HttpRequest& request, http::status status, std::string_view content_type,
                          std::string body) {
    HttpResponse res{status, request.version()};
    if (!content_type.empty()) {
        res.set(http::field::content_type, content_type);
    }
    res.body() = std::move(body);
    // Must follow the body, since Content-Length is computed from it; an empty body gives "0".
    res.prepare_payload();
    return res;
}

}  // namespace httpserver
