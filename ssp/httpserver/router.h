#pragma once
// Exact-path routing with method lists, clean-path and strict-slash redirects.
// Decide() is pure: the listener turns its decision into a response.

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/beast/http/verb.hpp>

#include "ssp/httpserver/http_types.h"

namespace httpserver {

struct Route {
    std::string path;
    std::vector<std::string> methods;  // empty: any method
    Handler handler;
};

struct RouteDecision {
    enum class Kind { kHandle, kRedirect, kMethodNotAllowed, kNotFound, kBadRequest };
    Kind kind = Kind::kNotFound;
    const Route* route = nullptr;  // kHandle
    std::string location;          // kRedirect
    std::string path;              // kHandle: the decoded request path
    std::string_view raw_query;    // kHandle
};

class Router {
public:
    void Add(std::string path, std::vector<std::string> methods, Handler handler);

    /// Replaces every route's handler with `wrap(path, handler)`: a check that
    /// stands before all of a listener's routes (call once they are added).
    void WrapHandlers(const std::function<Handler(const std::string& path, Handler handler)>& wrap);

    /// Applies, in order: clean-path 301 (query kept), first route whose path
    /// matches exactly or but for one trailing "/", method check (405 only when
    /// no route matches both), strict-slash 301 to the route's own path.
    RouteDecision Decide(std::string_view method, std::string_view target) const;

private:
    std::vector<Route> routes_;
};

/// Canonical form of an absolute path: empty and "." segments dropped, ".."
/// resolved, a trailing "/" kept.
std::string CleanPath(std::string_view path);

/// Percent-decodes a path; false on a malformed escape.
bool DecodePath(std::string_view in, std::string& out);

/// Responses for the router's own decisions.
HttpResponse RouterResponse(const HttpRequest& request, const RouteDecision& decision);

}  // namespace httpserver
