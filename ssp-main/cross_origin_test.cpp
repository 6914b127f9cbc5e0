/*
 * Checks the origin taken from Referer values and the exact headers of document and error answers.
 * Answers are built from bare requests and examined directly, without a server. Header order is
 * part of what is tested, so fields are flattened into a list before comparing.
 */
#include "ssp-main/cross_origin.h"

#include <gtest/gtest.h>

#include <vector>

namespace service {
namespace {

namespace http = boost::beast::http;

TEST(OriginFromReferer, SchemeLowerHostAsWritten) {
    // Rows wanting "://" are accepted texts that lack a scheme and host, unlike the nullopt rows,
    // which are refused: "80a" is not a number and \x01 is a control character. The scheme is
    // lowered while the host keeps its capitals.
    const struct {
        std::string referer;
        std::optional<std::string> want;
    } cases[] = {
        {"", "://"},
        {"HTTPS://Player.Example.COM:8443/path/x?q=1#frag", "https://Player.Example.COM:8443"},
        {"http://user:pw@example.com/a", "http://example.com"},
        {"http://example.com", "http://example.com"},
        {"http://example.com?x", "http://example.com"},
        {"//cdn.example.com/p", "://cdn.example.com"},
        {"example.com/page", "://"},
        {"/relative/path", "://"},
        {"http://[::1]:8080/x", "http://[::1]:8080"},
        {"http://[::1]/x", "http://[::1]"},
        {"mailto:a@b.c", "mailto://"},
        {"http://host:80a/", std::nullopt},
        {"http://host/\x01", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(OriginFromReferer(c.referer), c.want) << c.referer;
    }
}

// Copies the fields in the order they are stored, as strings that do not depend on the response.
std::vector<std::pair<std::string, std::string>> Headers(const HttpResponse& res) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& f : res) {
        out.emplace_back(std::string(f.name_string()), std::string(f.value()));
    }
    return out;
}

TEST(CrossOriginResponse, HeadersInOrder) {
    HttpRequest req{http::verb::get, "/vast_wrapper", 11};
    auto res = CrossOriginResponse(req, std::string("https://a.example"), "<VAST></VAST>");
    // Content-Length is 13 because "<VAST>" has 6 characters and "</VAST>" has 7. It comes last,
    // being added once the body is known.
    const std::vector<std::pair<std::string, std::string>> want = {
        {"Content-Type", "text/xml; charset=utf-8"},
        {"Access-Control-Allow-Origin", "https://a.example"},
        {"Access-Control-Allow-Credentials", "true"},
        {"Access-Control-Allow-Methods", "POST, GET, OPTIONS, PUT, DELETE"},
        {"Access-Control-Allow-Headers",
         "Accept, Content-Type, Content-Length, Accept-Encoding, Authorization,X-CSRF-Token"},
        {"Access-Control-Expose-Headers", "Authorization"},
        {"Content-Length", "13"},
    };
    EXPECT_EQ(Headers(res), want);
    EXPECT_EQ(res.result(), http::status::ok);

    // A missing origin removes just its own header; the credentials header must still appear once.
    auto no_origin = CrossOriginResponse(req, std::nullopt, "");
    EXPECT_EQ(no_origin.count("Access-Control-Allow-Origin"), 0u);
    EXPECT_EQ(no_origin.count("Access-Control-Allow-Credentials"), 1u);
}

TEST(PlainTextError, WithAndWithoutCrossOriginHeaders) {
    HttpRequest req{http::verb::get, "/VastWrapper", 11};
    auto plain = PlainTextError(req, http::status::not_found, "Not Found");
    EXPECT_EQ(plain.result(), http::status::not_found);
    EXPECT_EQ(plain.body(), "Not Found\n");
    EXPECT_EQ(plain[http::field::content_type], "text/plain; charset=utf-8");
    EXPECT_EQ(plain["X-Content-Type-Options"], "nosniff");
    EXPECT_EQ(plain.count("Access-Control-Allow-Credentials"), 0u);

    // The argument fills the outer optional as well, which switches the headers on; "://" is what
    // an empty Referer yields.
    auto cors = PlainTextError(req, http::status::not_found, "Not Found", std::optional<std::string>("://"));
    auto headers = Headers(cors);
    // Stops the test here if there are too few fields, since the lines below index into the list.
    ASSERT_GE(headers.size(), 3u);
    EXPECT_EQ(headers[0].first, "Content-Type");
    EXPECT_EQ(headers[0].second, "text/plain; charset=utf-8");
    EXPECT_EQ(headers[1], (std::pair<std::string, std::string>{"Access-Control-Allow-Origin", "://"}));
    EXPECT_EQ(cors["X-Content-Type-Options"], "nosniff");
    EXPECT_EQ(cors["Access-Control-Expose-Headers"], "Authorization");
}

}  // namespace
}  // namespace service
