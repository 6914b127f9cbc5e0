/*
 * Checks the hand-built head, followed by the body, byte for byte against what Beast writes for
 * the same answer, over a range of statuses, versions and field sets.
 */
#include "ssp/httpserver/response_head.h"

#include <gtest/gtest.h>

#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <sstream>

namespace httpserver {
namespace {

namespace http = boost::beast::http;

// What Beast's own serializer writes for the answer.
std::string BeastBytes(const HttpResponse& res) {
    std::ostringstream out;
    out << res;
    return out.str();
}

TEST(ResponseHead, SameBytesAsBeastsSerializer) {
    struct Case {
        const char* what;
        HttpResponse res;
    };
    auto make = [](http::status status, unsigned version, std::string body) {
        HttpResponse res{status, version};
        res.set(http::field::content_type, "application/json");
        res.set("X-Custom", "a: b");
        res.body() = std::move(body);
        res.prepare_payload();
        // Set after prepare_payload, so Content-Length comes before Connection and the comparison
        // also covers field order.
        res.set(http::field::connection, "close");
        return res;
    };
    std::vector<Case> cases = {
        {"200 with a body", make(http::status::ok, 11, R"({"ads":{}})")},
        {"204 without", make(http::status::no_content, 11, "")},
        {"HTTP/1.0", make(http::status::not_found, 10, "404 page not found\n")},
        {"unknown status", make(static_cast<http::status>(599), 11, "x")},
    };
    // A reason set by hand must replace the standard text for the status, here "Fine" instead of
    // "OK".
    HttpResponse reason = make(http::status::ok, 11, "y");
    reason.reason("Fine");
    cases.push_back({"own reason", reason});
    HttpResponse head_only = make(http::status::ok, 11, "");
    head_only.content_length(42);  // an answer to HEAD keeps the length it would have had
    cases.push_back({"HEAD", head_only});
    for (const auto& c : cases) {
        // The body is appended because Beast's output holds the whole message; in the HEAD case it
        // is empty although Content-Length says 42.
        EXPECT_EQ(ResponseHead(c.res) + c.res.body(), BeastBytes(c.res)) << c.what;
    }
}

}  // namespace
}  // namespace httpserver
