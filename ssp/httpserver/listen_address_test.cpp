/*
 * Checks which listen addresses ParseListenAddress accepts, and that accepted ones come back
 * unchanged from Text.
 */
#include <gtest/gtest.h>

#include "ssp/httpserver/listener.h"

namespace {

TEST(ParseListenAddress, Table) {
    // "::1:80" would split at its last colon into "::1" and 80, but an IPv6 host without brackets
    // is refused. Port 65536 is one past the range.
    const struct {
        const char* text;
        bool ok;
        const char* host;
        unsigned short port;
        const char* shown;
    } cases[] = {
        {"127.0.0.1:9465", true, "127.0.0.1", 9465, "127.0.0.1:9465"},
        {":9465", true, "", 9465, ":9465"},
        {"[::1]:80", true, "::1", 80, "[::1]:80"},
        {"0.0.0.0:1", true, "0.0.0.0", 1, "0.0.0.0:1"},
        {"::1:80", false, "", 0, ""},
        {"localhost:9465", false, "", 0, ""},
        {"127.0.0.1", false, "", 0, ""},
        {"127.0.0.1:", false, "", 0, ""},
        {"127.0.0.1:0", false, "", 0, ""},
        {"127.0.0.1:65536", false, "", 0, ""},
        {"127.0.0.1:94x5", false, "", 0, ""},
        {"", false, "", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = httpserver::ParseListenAddress(c.text);
        // An ASSERT leaves the test here, so an empty result is never dereferenced below; later
        // rows then do not run.
        ASSERT_EQ(parsed.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(parsed->host, c.host);
            EXPECT_EQ(parsed->port, c.port);
            EXPECT_EQ(parsed->Text(), c.shown);
        }
    }
}

}  // namespace
