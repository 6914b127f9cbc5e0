/*
 * Checks FillDevice with a table of requests, connection values and exact expected texts. The rows
 * cover a missing, empty, partial and complete device, and a connection that knows nothing.
 */
#include "ssp/openrtb/device_fill.h"

#include <gtest/gtest.h>

namespace openrtb {
namespace {

TEST(FillDevice, AddsOnlyWhatTheDeviceLacks) {
    // The quotes in this user agent must come out escaped, which shows that connection text is
    // encoded before it goes into the JSON.
    const ConnectionDevice v4{"Mozilla/5.0 \"x\"", "203.0.113.7", ""};
    const ConnectionDevice v6{"UA", "", "2001:db8::1"};
    const struct {
        const char* name;
        std::string in;
        ConnectionDevice from;
        std::string out;
    } cases[] = {
        {"no device: one is added last", R"({"id":"r","imp":[{"id":"1"}]})", v4,
         R"({"id":"r","imp":[{"id":"1"}],"device":{"ua":"Mozilla/5.0 \"x\"","ip":"203.0.113.7"}})"},
        {"empty device", R"({"device":{},"id":"r"})", v4,
         R"({"device":{"ua":"Mozilla/5.0 \"x\"","ip":"203.0.113.7"},"id":"r"})"},
        {"device members kept, in order", R"({"device":{"os":"iOS","geo":{"country":"FRA"}}})", v6,
         R"({"device":{"os":"iOS","geo":{"country":"FRA"},"ua":"UA","ipv6":"2001:db8::1"}})"},
        {"the request's ua wins", R"({"device":{"ua":"page"}})", v4,
         R"({"device":{"ua":"page","ip":"203.0.113.7"}})"},
        {"an ipv6 of the request stops the ip", R"({"device":{"ipv6":"::1"}})", v4,
         R"({"device":{"ipv6":"::1","ua":"Mozilla/5.0 \"x\""}})"},
        {"everything there: text as it came", R"({ "device" : {"ua":"a","ip":"1.2.3.4"} })", v4,
         R"({ "device" : {"ua":"a","ip":"1.2.3.4"} })"},
        {"nothing known: text as it came", R"({"id":"r"})", ConnectionDevice{}, R"({"id":"r"})"},
        {"other members' bytes kept", R"({"imp":[{"id":"1","bidfloor":1.50}],"ext":{"a":[1, 2]}})",
         ConnectionDevice{"", "10.0.0.1", ""},
         R"({"imp":[{"id":"1","bidfloor":1.50}],"ext":{"a":[1, 2]},"device":{"ip":"10.0.0.1"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Compares bytes, not parsed JSON: a rewrite of 1.50 as 1.5, or of [1, 2] without its
        // space, would fail. The row with spaces around "device" likewise shows that a request
        // needing nothing is returned as it came.
        EXPECT_EQ(FillDevice(c.in, c.from), c.out);
    }
}

}  // namespace
}  // namespace openrtb
