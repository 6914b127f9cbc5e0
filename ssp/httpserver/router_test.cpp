/*
 * Runs the router's decisions, path cleaning and built-in answers through tables of inputs and
 * expected results. The stub handlers are never run: the tests look only at the decision, that is
 * its kind, route, location, path and query.
 */
#include "ssp/httpserver/router.h"

#include <gtest/gtest.h>

namespace {

using Kind = httpserver::RouteDecision::Kind;

httpserver::Handler Stub() {
    return [](const httpserver::HandlerContext& ctx) -> boost::asio::awaitable<httpserver::HttpResponse> {
        co_return httpserver::MakeResponse(ctx.request, boost::beast::http::status::ok, {}, {});
    };
}

// "/" has an empty method list and so takes any method, but it matches only itself, not the paths
// below it. "/dir/" is the one route ending in a slash, which lets the table test the redirect
// that adds one.
httpserver::Router ServiceLikeRouter() {
    httpserver::Router r;
    r.Add("/", {}, Stub());
    r.Add("/loaderio-abc.txt", {"GET"}, Stub());
    r.Add("/loaderio-abc", {"GET"}, Stub());
    r.Add("/loaderio-abc.html", {"GET"}, Stub());
    r.Add("/ssp_request", {"POST"}, Stub());
    r.Add("/win_notice", {"GET"}, Stub());
    r.Add("/imp_url", {"GET"}, Stub());
    r.Add("/vast_wrapper", {"GET"}, Stub());
    r.Add("/VastWrapper", {"GET"}, Stub());
    r.Add("/dir/", {"GET"}, Stub());
    return r;
}

// The kinds depend on the order of the steps in Decide. "/./win_notice/" goes to "/win_notice/"
// and keeps its slash, because the clean-path redirect is answered before any route is looked at;
// a second request would then drop the slash.
TEST(Router, DecisionTable) {
    const auto router = ServiceLikeRouter();
    const struct {
        const char* method;
        const char* target;
        Kind kind;
        // The route's path for kHandle, the Location for kRedirect, and not compared for the other
        // kinds.
        const char* route_or_location;
    } cases[] = {
        {"GET", "/", Kind::kHandle, "/"},
        {"POST", "/", Kind::kHandle, "/"},
        {"DELETE", "/?x=1", Kind::kHandle, "/"},
        {"GET", "/loaderio-abc.txt", Kind::kHandle, "/loaderio-abc.txt"},
        {"GET", "/loaderio-abc", Kind::kHandle, "/loaderio-abc"},
        {"GET", "/loaderio-abc.html", Kind::kHandle, "/loaderio-abc.html"},
        {"POST", "/loaderio-abc.html", Kind::kMethodNotAllowed, ""},
        {"GET", "/ssp_request", Kind::kMethodNotAllowed, ""},
        {"POST", "/ssp_request", Kind::kHandle, "/ssp_request"},
        {"POST", "/ssp_request/", Kind::kRedirect, "/ssp_request"},
        {"POST", "/ssp_request/?a=b&c", Kind::kRedirect, "/ssp_request?a=b&c"},
        {"GET", "/ssp_request/", Kind::kMethodNotAllowed, ""},
        {"GET", "/vast_wrapper/", Kind::kRedirect, "/vast_wrapper"},
        {"GET", "/VastWrapper", Kind::kHandle, "/VastWrapper"},
        {"GET", "/vastwrapper", Kind::kNotFound, ""},
        {"GET", "/Imp_url", Kind::kNotFound, ""},
        {"GET", "/nothing", Kind::kNotFound, ""},
        {"GET", "//imp_url", Kind::kRedirect, "/imp_url"},
        {"GET", "//imp_url?u=1", Kind::kRedirect, "/imp_url?u=1"},
        {"GET", "/a/../imp_url", Kind::kRedirect, "/imp_url"},
        {"GET", "/./win_notice/", Kind::kRedirect, "/win_notice/"},
        {"GET", "/dir", Kind::kRedirect, "/dir/"},
        {"GET", "/dir/", Kind::kHandle, "/dir/"},
        {"GET", "/imp%5Furl", Kind::kHandle, "/imp_url"},
        {"GET", "/imp%5", Kind::kBadRequest, ""},
        {"GET", "http://host:5665/imp_url?x", Kind::kHandle, "/imp_url"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target);
        auto d = router.Decide(c.method, c.target);
        // ASSERT rather than EXPECT, because d.route is null unless the kind is kHandle and is
        // dereferenced below. A wrong kind therefore ends the test and leaves the later cases
        // unrun.
        ASSERT_EQ(d.kind, c.kind);
        if (c.kind == Kind::kHandle) {
            EXPECT_EQ(d.route->path, c.route_or_location);
        } else if (c.kind == Kind::kRedirect) {
            EXPECT_EQ(d.location, c.route_or_location);
        }
    }
}

TEST(Router, HandleCarriesPathAndRawQuery) {
    const auto router = ServiceLikeRouter();
    auto d = router.Decide("GET", "/imp_url?a=%2B&b");
    ASSERT_EQ(d.kind, Kind::kHandle);
    EXPECT_EQ(d.path, "/imp_url");
    // The query stays percent-encoded, unlike the path. It is a view into the target, valid here
    // because a string literal outlives the decision.
    EXPECT_EQ(d.raw_query, "a=%2B&b");
}

// GET fits both routes and stops at the first. POST fails that one's method list and goes on to
// the second, so an earlier route with the same path does not force a 405.
TEST(Router, RegistrationOrderWinsOnDuplicatePaths) {
    httpserver::Router r;
    r.Add("/x", {"GET"}, Stub());
    r.Add("/x", {"GET", "POST"}, Stub());
    auto first = r.Decide("GET", "/x");
    auto second = r.Decide("POST", "/x");
    ASSERT_EQ(first.kind, Kind::kHandle);
    ASSERT_EQ(second.kind, Kind::kHandle);
    // Both routes have the path "/x", so only their addresses tell them apart; no Add comes
    // between the two calls, which keeps the pointers valid.
    EXPECT_NE(first.route, second.route);
}

// The pairs "/a/b/.." and "/a/b/../" show that the final slash is taken from the input's last
// byte, not from the segment removed: "/a" against "/a/".
TEST(CleanPath, Table) {
    const std::pair<const char*, const char*> cases[] = {
        {"/", "/"},           {"//", "/"},       {"/a//b", "/a/b"},   {"/a/./b/", "/a/b/"},
        {"/a/../../b", "/b"}, {"/..", "/"},      {"/a/b/..", "/a"},   {"/a/b/../", "/a/"},
        {"/imp_url", "/imp_url"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(httpserver::CleanPath(in), out) << in;
    }
}

TEST(RouterResponse, NotFoundAndMethodNotAllowedBodies) {
    // Only the version, 11 for HTTP/1.1, is taken from the request; the status and body follow
    // from the decision's kind.
    httpserver::HttpRequest req{boost::beast::http::verb::get, "/x", 11};
    httpserver::RouteDecision nf;
    nf.kind = Kind::kNotFound;
    auto res = httpserver::RouterResponse(req, nf);
    EXPECT_EQ(res.result_int(), 404);
    EXPECT_EQ(res.body(), "404 page not found\n");
    EXPECT_EQ(res[boost::beast::http::field::content_type], "text/plain; charset=utf-8");

    httpserver::RouteDecision na;
    na.kind = Kind::kMethodNotAllowed;
    res = httpserver::RouterResponse(req, na);
    EXPECT_EQ(res.result_int(), 405);
    EXPECT_EQ(res.body(), "");
    // Even with an empty body the length is stated, so a client need not wait for more bytes.
    EXPECT_EQ(res[boost::beast::http::field::content_length], "0");
}

}  // namespace
