/*
 * Checks proxy list parsing, the walk through the forwarded header and the preflight answer,
 * mostly with tables whose rows carry a name that is printed on failure. Small builders turn short
 * texts into proxy lists, accounts and requests, so a row holds just the values that matter. No
 * network or configuration file is involved.
 */
#include "ssp-main/browser_caller.h"

#include <gtest/gtest.h>

namespace service {
namespace {

namespace http = boost::beast::http;
namespace ip = boost::asio::ip;

// Builds the list for the address tests. The expectation does not stop the test, so a text that
// fails to parse is reported and then treated as no proxies, instead of throwing on the empty
// optional.
TrustedProxies Proxies(std::string_view text) {
    std::string error;
    auto p = ParseTrustedProxies(text, error);
    EXPECT_TRUE(p) << error;
    return p.value_or(TrustedProxies{});
}

TEST(ParseTrustedProxies, AddressesAndRangesOnly) {
    for (const char* good : {"", "  ", "10.0.0.1", "10.0.0.0/8, fd00::/8", "::1,127.0.0.1"}) {
        std::string error;
        EXPECT_TRUE(ParseTrustedProxies(good, error)) << good << ": " << error;
    }
    // One row per reason to refuse: a host name, a port, a prefix longer than the 32 bits of IPv4,
    // an empty entry after the trailing comma, and a wildcard name. The error text must be filled,
    // but its wording is left open.
    for (const char* bad :
         {"proxy.example.com", "10.0.0.1:80", "10.0.0.0/33", "10.0.0.1,", "*.example.com"}) {
        std::string error;
        EXPECT_FALSE(ParseTrustedProxies(bad, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

TEST(ClientAddress, ForwardedForOnlyFromTrustedProxies) {
    const struct {
        const char* name;
        const char* peer;
        const char* forwarded;
        const char* proxies;
        const char* client;
    } cases[] = {
        {"no proxies: the peer", "203.0.113.9", "198.51.100.1", "", "203.0.113.9"},
        {"untrusted peer: its header is ignored", "203.0.113.9", "198.51.100.1", "10.0.0.0/8", "203.0.113.9"},
        {"trusted peer: the last entry", "10.1.2.3", "198.51.100.1", "10.0.0.0/8", "198.51.100.1"},
        {"chain of trusted proxies skipped", "10.1.2.3", "198.51.100.1, 192.0.2.5 ,10.9.9.9", "10.0.0.0/8",
         "192.0.2.5"},
        {"a client cannot forge past an untrusted hop", "10.1.2.3", "1.1.1.1, 192.0.2.5", "10.0.0.0/8",
         "192.0.2.5"},
        {"garbage stops the walk", "10.1.2.3", "198.51.100.1, junk", "10.0.0.0/8", "10.1.2.3"},
        {"trusted peer without header", "10.1.2.3", "", "10.0.0.0/8", "10.1.2.3"},
        {"all trusted: the first", "127.0.0.1", "127.0.0.2", "127.0.0.0/8", "127.0.0.2"},
        {"IPv6 peer and client", "::1", "2001:db8::7", "::1", "2001:db8::7"},
        {"IPv4-mapped peer counts as IPv4", "::ffff:10.0.0.1", "198.51.100.1", "10.0.0.0/8", "198.51.100.1"},
        {"IPv4-mapped answer is IPv4", "::ffff:203.0.113.9", "", "", "203.0.113.9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares text, so an IPv4-mapped result that was not unwrapped would show up as a
        // mismatch.
        EXPECT_EQ(ClientAddress(ip::make_address(c.peer), c.forwarded, Proxies(c.proxies)).to_string(),
                  c.client);
    }
}

// Two accounts with separate origins. With keys, just the first gets one, which is enough for the
// keyed rows to expect that a request without a key is refused.
accounts::Accounts TwoAccounts(bool keys) {
    accounts::Accounts all;
    accounts::Account a;
    a.seller_id = "a";
    a.origins = {"https://news.example", "http://127.0.0.1:8080"};
    accounts::Account b;
    b.seller_id = "b";
    b.origins = {"https://blog.example"};
    if (keys) {
        a.keys = {std::string(64, 'a')};
    }
    all.accounts = {a, b};
    // Runs after the accounts are in place, since it works on the list as it stands.
    all.Index();
    return all;
}

HttpRequest Preflight(std::string_view origin) {
    HttpRequest r{http::verb::options, "/openrtb2/auction", 11};
    // Empty text leaves the header out altogether, so a row can stand for a request without an
    // Origin.
    if (!origin.empty()) {
        r.set(http::field::origin, origin);
    }
    r.set(http::field::access_control_request_method, "POST");
    return r;
}

TEST(PreflightAnswer, OnlyListedOriginsGetCorsHeaders) {
    const accounts::Accounts open = TwoAccounts(false);
    const accounts::Accounts keyed = TwoAccounts(true);
    // The rows point into the two account sets above, which must therefore outlive the table and
    // stay unchanged. A null account stands for a request whose key named none, and a null set for
    // a service without accounts.
    const struct {
        const char* name;
        const accounts::Accounts* all;
        const accounts::Account* account;
        const char* origin;
        bool allowed;
    } cases[] = {
        {"the key's account lists it", &keyed, &keyed.accounts[0], "https://news.example", true},
        {"case does not matter", &keyed, &keyed.accounts[0], "HTTPS://NEWS.example", true},
        {"another account's origin", &keyed, &keyed.accounts[0], "https://blog.example", false},
        {"keys required, none given", &keyed, nullptr, "https://news.example", false},
        {"no keys: any account's origin", &open, nullptr, "https://blog.example", true},
        {"no keys: unlisted origin", &open, nullptr, "https://evil.example", false},
        {"no Origin header", &open, nullptr, "", false},
        {"no accounts file", nullptr, nullptr, "https://news.example", false},
        {"a prefix is not the origin", &open, nullptr, "https://news.example.evil", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const HttpResponse answer = PreflightAnswer(Preflight(c.origin), c.all, c.account);
        EXPECT_EQ(answer.result(), http::status::no_content);
        EXPECT_EQ(answer[http::field::vary], "Origin");
        if (c.allowed) {
            EXPECT_EQ(answer[http::field::access_control_allow_origin], c.origin);
            EXPECT_EQ(answer[http::field::access_control_allow_credentials], "true");
            EXPECT_EQ(answer[http::field::access_control_allow_methods], "POST");
            EXPECT_NE(answer[http::field::access_control_allow_headers].find("Content-Type"),
                      std::string::npos);
        } else {
            // A refusal still answers 204 with Vary; it shows in the absence of these headers,
            // which is what makes the browser block the page's request.
            for (auto f :
                 {http::field::access_control_allow_origin, http::field::access_control_allow_credentials,
                  http::field::access_control_allow_methods, http::field::access_control_allow_headers}) {
                EXPECT_EQ(answer.find(f), answer.end());
            }
        }
    }
}

}  // namespace
}  // namespace service
