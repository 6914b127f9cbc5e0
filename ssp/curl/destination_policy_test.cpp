/*
 * Pins down, through tables of cases, which addresses an outgoing connection may reach.
 * ClassifyAddress judges a bare address, while DestinationPolicy::Check also weighs the host name,
 * the port, an optional allow list and the process's own listeners. The tests build up in that
 * order: default verdicts, parsing of allow list text, verdicts once parsed entries are set, then
 * own listeners, which win over both the defaults and the list. Table rows print their input on
 * failure, so a broken row can be told from the output.
 */
#include "ssp/curl/destination_policy.h"

#include <gtest/gtest.h>

namespace {

namespace ip = boost::asio::ip;
using curl::Refusal;

// make_address throws on malformed text, so a mistyped address in a table fails its test instead
// of being judged as some other address.
ip::address A(const char* text) { return ip::make_address(text); }

TEST(DestinationPolicy, DefaultRefusesThisMachineAndPrivateNetworks) {
    const struct {
        const char* address;
        Refusal want;
    } cases[] = {
        {"127.0.0.1", Refusal::kLoopback},
        {"127.255.0.9", Refusal::kLoopback},
        {"::1", Refusal::kLoopback},
        {"10.1.2.3", Refusal::kPrivate},
        {"172.16.0.1", Refusal::kPrivate},
        {"172.31.255.255", Refusal::kPrivate},
        {"172.32.0.1", Refusal::kNone},
        {"192.168.1.1", Refusal::kPrivate},
        {"100.64.0.1", Refusal::kPrivate},
        {"100.127.255.255", Refusal::kPrivate},
        {"100.128.0.1", Refusal::kNone},
        {"169.254.169.254", Refusal::kLinkLocal},
        {"fe80::1", Refusal::kLinkLocal},
        {"fc00::1", Refusal::kUniqueLocal},
        {"fd12:3456::1", Refusal::kUniqueLocal},
        {"fec0::1", Refusal::kPrivate},
        {"224.0.0.1", Refusal::kMulticast},
        {"239.255.255.250", Refusal::kMulticast},
        {"ff02::1", Refusal::kMulticast},
        {"255.255.255.255", Refusal::kBroadcast},
        {"0.0.0.0", Refusal::kUnspecified},
        {"0.1.2.3", Refusal::kUnspecified},
        {"::", Refusal::kUnspecified},
        // IPv6 forms that carry an IPv4 address are judged by that address.
        {"::ffff:127.0.0.1", Refusal::kLoopback},
        {"::ffff:10.0.0.1", Refusal::kPrivate},
        {"::ffff:169.254.169.254", Refusal::kLinkLocal},
        {"::ffff:0.0.0.0", Refusal::kUnspecified},
        {"::ffff:8.8.8.8", Refusal::kNone},
        {"::ffff:0:127.0.0.1", Refusal::kLoopback},
        {"::127.0.0.1", Refusal::kLoopback},
        {"64:ff9b::a9fe:a9fe", Refusal::kLinkLocal},
        {"64:ff9b::808:808", Refusal::kNone},
        {"64:ff9b:1::1", Refusal::kPrivate},
        {"2002:7f00:1::1", Refusal::kLoopback},
        {"2002:c0a8:101::1", Refusal::kPrivate},
        {"2002:808:808::1", Refusal::kNone},
        {"2001:0:4136:e378:8000:63bf:80ff:fffe", Refusal::kLoopback},  // Teredo, client 127.0.0.1
        // Public addresses pass.
        {"8.8.8.8", Refusal::kNone},
        {"93.184.216.34", Refusal::kNone},
        {"2606:4700::1111", Refusal::kNone},
    };
    // With neither an allow list nor own listeners set, Check has to agree with ClassifyAddress on
    // each row; the host name and port passed to it make no difference here.
    const curl::DestinationPolicy policy;
    for (const auto& c : cases) {
        EXPECT_EQ(curl::ClassifyAddress(A(c.address)), c.want) << c.address;
        EXPECT_EQ(policy.Check("dsp.example.com", A(c.address), 443), c.want) << c.address;
    }
}

TEST(DestinationPolicy, AllowListEntries) {
    const struct {
        const char* text;
        const char* error;  // empty: parses
    } cases[] = {
        {"dsp.example.com", ""},
        {"DSP.Example.COM.", ""},
        {"*.example.com", ""},
        {"*.example.com:8443", ""},
        {"localhost", ""},
        {"dsp_1.example", ""},
        {"10.0.0.0/8", ""},
        {"10.0.0.0/8:8080", ""},
        {"10.1.2.3", ""},
        {"10.1.2.3:80", ""},
        {"::1", ""},
        {"fd00::/8", ""},
        {"[::1]:8080", ""},
        {"[fd00::/8]:8080", ""},
        {"::ffff:127.0.0.1", ""},
        {" a.example , b.example ", ""},
        {"", "empty entry in \"\""},
        {"a.example,,b.example", "empty entry in \"a.example,,b.example\""},
        {"a.example,", "empty entry in \"a.example,\""},
        {"dsp.example.com:0", "not a host name, address or range with an optional port: \"dsp.example.com:0\""},
        {"dsp.example.com:65536", "not a host name, address or range with an optional port: \"dsp.example.com:65536\""},
        {"dsp.example.com:", "not a host name, address or range with an optional port: \"dsp.example.com:\""},
        {"10.0.0.0/33", "not a host name, address or range with an optional port: \"10.0.0.0/33\""},
        {"fd00::/129", "not a host name, address or range with an optional port: \"fd00::/129\""},
        {"10.0.0.0/", "not a host name, address or range with an optional port: \"10.0.0.0/\""},
        {"[10.0.0.1]:80", "not a host name, address or range with an optional port: \"[10.0.0.1]:80\""},
        {"[::1", "not a host name, address or range with an optional port: \"[::1\""},
        {"[::1]80", "not a host name, address or range with an optional port: \"[::1]80\""},
        {"*", "not a host name, address or range with an optional port: \"*\""},
        {"*.", "not a host name, address or range with an optional port: \"*.\""},
        {"a*.example.com", "not a host name, address or range with an optional port: \"a*.example.com\""},
        {"http://dsp.example.com", "not a host name, address or range with an optional port: \"http://dsp.example.com\""},
        {"dsp..example.com", "not a host name, address or range with an optional port: \"dsp..example.com\""},
        {"10.0.0", "not a host name, address or range with an optional port: \"10.0.0\""},
        {"2130706433", "not a host name, address or range with an optional port: \"2130706433\""},
        {"dsp example.com", "not a host name, address or range with an optional port: \"dsp example.com\""},
    };
    for (const auto& c : cases) {
        const curl::AllowList list = curl::ParseAllowList(c.text);
        // An empty entry is reported with the whole text, as there is nothing of its own to quote;
        // a malformed entry is reported by itself.
        EXPECT_EQ(list.error, c.error) << c.text;
        // Parsing is all or nothing: "a.example,,b.example" yields no entries although two of its
        // parts are good, so a caller cannot end up with half a list.
        EXPECT_EQ(list.entries.empty(), *c.error != '\0') << c.text;
    }
}

// Setting a list replaces the default verdicts: a listed name may lead to a private address, and
// an unlisted public address is refused with kNotListed.
TEST(DestinationPolicy, AllowListAllowsOnlyWhatItNames) {
    curl::DestinationPolicy policy;
    const auto list = curl::ParseAllowList(
        "dsp.example.com, *.bidders.example:8443, 10.0.0.0/8, 127.0.0.1:9000, [::1]:9001, fd00::/16, "
        "::ffff:192.0.2.7");
    // Stops the test here, because the verdicts below mean nothing if the list did not parse.
    ASSERT_EQ(list.error, "");
    policy.SetAllowList(list.entries);
    // True because the list holds names, which cannot be matched from an address alone.
    EXPECT_TRUE(policy.NeedsHostName());
    // A wildcard stands for one or more whole labels: a.b.bidders.example matches
    // *.bidders.example, but bidders.example and xbidders.example do not. Names are compared
    // without regard to case or a trailing dot. fd00::/16 fixes the first 16 bits, so fd00:1::5 is
    // inside it and fd01::5 is not.
    const struct {
        const char* host;
        const char* address;
        std::uint16_t port;
        Refusal want;
    } cases[] = {
        // A listed name allows whatever it resolves to, on any port unless one is named.
        {"dsp.example.com", "127.0.0.1", 80, Refusal::kNone},
        {"DSP.example.com.", "192.168.1.1", 8080, Refusal::kNone},
        {"dsp.example.com", "8.8.8.8", 443, Refusal::kNone},
        {"other.example.com", "8.8.8.8", 443, Refusal::kNotListed},
        {"x.dsp.example.com", "8.8.8.8", 443, Refusal::kNotListed},
        {"a.bidders.example", "8.8.8.8", 8443, Refusal::kNone},
        {"a.b.bidders.example", "10.9.9.9", 8443, Refusal::kNone},
        {"a.bidders.example", "8.8.8.8", 443, Refusal::kNotListed},
        {"bidders.example", "8.8.8.8", 8443, Refusal::kNotListed},
        {"xbidders.example", "8.8.8.8", 8443, Refusal::kNotListed},
        // Ranges allow addresses in them, whatever the URL names.
        {"any.example", "10.200.0.1", 80, Refusal::kNone},
        {"10.0.0.1", "10.0.0.1", 80, Refusal::kNone},
        {"11.0.0.1", "11.0.0.1", 80, Refusal::kNotListed},
        {"127.0.0.1", "127.0.0.1", 9000, Refusal::kNone},
        {"127.0.0.1", "127.0.0.1", 9002, Refusal::kNotListed},
        {"[::ffff:127.0.0.1]", "::ffff:127.0.0.1", 9000, Refusal::kNone},
        {"[::1]", "::1", 9001, Refusal::kNone},
        {"[::1]", "::1", 9000, Refusal::kNotListed},
        {"[fd00:1::5]", "fd00:1::5", 80, Refusal::kNone},
        {"[fd01::5]", "fd01::5", 80, Refusal::kNotListed},
        {"192.0.2.7", "192.0.2.7", 80, Refusal::kNone},
        // A listed name does not stand for its address written out.
        {"localhost", "127.0.0.1", 80, Refusal::kNotListed},
        // Public addresses are not allowed by default once a list is set.
        {"8.8.8.8", "8.8.8.8", 80, Refusal::kNotListed},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(policy.Check(c.host, A(c.address), c.port), c.want) << c.host << " " << c.address << ":" << c.port;
    }

    // A list made of ranges alone is decided by the address, so an empty host name is enough for
    // Check. Even link-local fe80::1 passes, as ::/0 covers it.
    curl::DestinationPolicy ranges;
    ranges.SetAllowList(curl::ParseAllowList("0.0.0.0/0,::/0").entries);
    EXPECT_FALSE(ranges.NeedsHostName());
    EXPECT_EQ(ranges.Check("", A("10.0.0.1"), 80), Refusal::kNone);
    EXPECT_EQ(ranges.Check("", A("fe80::1"), 80), Refusal::kNone);
}

// Runs the same rows with and without a list, since the refusal must not depend on it: even a list
// that covers every address does not open the way to an own port.
TEST(DestinationPolicy, OwnListenersAreNeverADestination) {
    for (const bool listed : {false, true}) {
        curl::DestinationPolicy policy;
        if (listed) {
            policy.SetAllowList(curl::ParseAllowList("0.0.0.0/0,::/0,localhost").entries);
        } else {
            // Public addresses are allowed by default: an interface's public address
            // is refused for being ours.
        }
        policy.SetOwnListeners({5665, 8979, 9465}, {A("127.0.0.1"), A("::1"), A("203.0.113.5"), A("fe80::fc:ff:fe00:1")});
        const struct {
            const char* host;
            const char* address;
            std::uint16_t port;
            Refusal want;
        } cases[] = {
            {"127.0.0.1", "127.0.0.1", 9465, Refusal::kOwnListener},
            {"localhost", "127.0.0.1", 5665, Refusal::kOwnListener},
            {"127.0.0.2", "127.0.0.2", 8979, Refusal::kOwnListener},
            {"[::1]", "::1", 8979, Refusal::kOwnListener},
            {"[::ffff:127.0.0.1]", "::ffff:127.0.0.1", 9465, Refusal::kOwnListener},
            {"0.0.0.0", "0.0.0.0", 5665, Refusal::kOwnListener},
            {"[::]", "::", 5665, Refusal::kOwnListener},
            {"203.0.113.5", "203.0.113.5", 5665, Refusal::kOwnListener},
            {"[fe80::fc:ff:fe00:1]", "fe80::fc:ff:fe00:1", 9465, Refusal::kOwnListener},
            {"203.0.113.5", "203.0.113.5", 5666, Refusal::kNone},
            {"203.0.113.6", "203.0.113.6", 5665, Refusal::kNone},
        };
        for (const auto& c : cases) {
            EXPECT_EQ(policy.Check(c.host, A(c.address), c.port), c.want)
                << (listed ? "listed " : "default ") << c.address << ":" << c.port;
        }
    }
}

TEST(DestinationPolicy, LabelsAndLines) {
    EXPECT_EQ(curl::RefusalLabel(Refusal::kLinkLocal), "link_local");
    EXPECT_EQ(curl::RefusalLabel(Refusal::kOwnListener), "own_listener");
    // An IPv6 address is put in brackets so that its last colon cannot be taken for the one before
    // the port.
    EXPECT_EQ(curl::DestinationText(A("::1"), 80), "[::1]:80");
    EXPECT_EQ(curl::RefusedLine(curl::DestinationText(A("127.0.0.1"), 9465), Refusal::kLoopback),
              "refused destination 127.0.0.1:9465: loopback address");
}

}  // namespace
