/*
 * Tests the link builders and checks against fixed settings and a fixed clock, so that each link
 * comes out the same on every run. Layouts are compared with the signature cut off, while
 * signatures are compared with constants and passed back through the checks. The refusal tests
 * start from a genuine link and alter it, mostly in one place, to show what the signature, its
 * position and the issue time each guard. PathAndQuery and Unsigned take links apart for these
 * cases, and Hmac signs a query that the builders would not produce.
 */
#include "ssp/ad/links.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <regex>
#include <string>
#include <vector>

#include "ssp/ad/link_text.h"

namespace ad {
namespace {

constexpr std::int64_t kIssued = 1767225600;  // 2026-01-01 00:00:00 UTC
// The clock is a lambda without captures because LinkClock is a plain function pointer.
const LinkSettings kSite{"ads.example", 8979, "link-secret", [] { return kIssued; }};

customapi::CustomResponse Winner() {
    customapi::CustomResponse w;
    w.ID = "resp-1";
    // Holds "&" and "+", which would split or change the field if left unencoded; the links must
    // show "a%26d%2B1".
    w.AdID = "a&d+1";
    w.CID = "c1";
    // Appears in the beacon as won_price=0.05, the price of a single impression at 50 per
    // thousand.
    w.Price = 50;
    w.Bidderid = 7;
    return w;
}

// Splits a built link into path and raw query, as a server would see them.
std::pair<std::string, std::string> PathAndQuery(const std::string& link) {
    const auto host_end = link.find('/', std::string("https://").size());
    const auto q = link.find('?');
    return {link.substr(host_end, q - host_end), link.substr(q + 1)};
}

// Works on a whole link or a bare query. Text without "&sig=" comes back unchanged, because rfind
// then gives npos and substr takes everything.
std::string Unsigned(const std::string& link) { return link.substr(0, link.rfind("&sig=")); }

// Computes the signature apart from the code under test, so a test can sign any text it likes,
// including a query without an issue time.
std::string Hmac(std::string_view key, std::string_view data) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
         data.size(), mac, &len);
    std::string hex;
    for (unsigned i = 0; i < len; ++i) {
        static constexpr char kDigits[] = "0123456789abcdef";
        // High half of the byte first: 0x9e becomes "9e".
        hex += kDigits[mac[i] >> 4];
        hex += kDigits[mac[i] & 0xf];
    }
    return hex;
}

TEST(Links, LayoutOfEachLink) {
    const auto w = Winner();
    struct Case {
        std::string link;
        std::string want;
    };
    // Beside the plain layouts, the cases cover empty values, which keep their "name=", a negative
    // bidder id, and Base64 that needs escaping: "~~~" encodes to "fn5+" and appears as "fn5%2B".
    // The port shows up only in the win and loss links.
    const std::vector<Case> cases = {
        {Unsigned(ImpressionLink(kSite, w, "9b2f-1", "banner", 12)),
         "https://ads.example/imp_url?bannerid=a%26d%2B1&campaignid=c1&zoneid=12&id=resp-1&requestid=9b2f-1"
         "&bidderid=7&banner_type=banner&won_price=0.05&t=1767225600"},
        {Unsigned(ImpressionLink(kSite, w, "r", "", 0)),
         "https://ads.example/imp_url?bannerid=a%26d%2B1&campaignid=c1&zoneid=0&id=resp-1&requestid=r"
         "&bidderid=7&banner_type=&won_price=0.05&t=1767225600"},
        {Unsigned(WinLink(kSite, w, "https://dsp.example/win?p=1.50")),
         "https://ads.example:8979/"
         "win_notice?id=resp-1&bidderid=7&nurl=aHR0cHM6Ly9kc3AuZXhhbXBsZS93aW4%2FcD0xLjUw"},
        {Unsigned(BillingLink(kSite, w, "~~~")),
         "https://ads.example/billing_notice?id=resp-1&bidderid=7&burl=fn5%2B"},
        {Unsigned(BillingLink(kSite, w, "")),
         "https://ads.example/billing_notice?id=resp-1&bidderid=7&burl="},
        {Unsigned(LossLink(kSite, "resp-9", -3, "")),
         "https://ads.example:8979/loss_notice?id=resp-9&bidderid=-3&lurl="},
        {DocumentLink(kSite, "orvane:vast:doc:r:d"),
         "https://ads.example/vast_wrapper?key=orvane%3Avast%3Adoc%3Ar%3Ad"},
        {DocumentLink(kSite, "a&d+1-c1-resp-1"), "https://ads.example/vast_wrapper?key=a%26d%2B1-c1-resp-1"},
        {OverlayLink(kSite, "a&d+1-c1-overresp-1"),
         "https://ads.example/VastWrapper?overlaykey=a%26d%2B1-c1-overresp-1"},
        {Unsigned(TrackingLink(kSite, "12ab", 7, "r:d", "firstquartile")),
         "https://ads.example/vast_tracking?zoneid=12ab&exchangeid=7&ad=r%3Ad&event=firstquartile&t=1767225600"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.link, c.want);
    }
}

TEST(Links, RelayLinksCarryTheHmacOfPathAndQuery) {
    const std::string win = WinLink(kSite, Winner(), "https://dsp.example/win?p=1.50");
    // HMAC-SHA256("link-secret", "/win_notice?id=resp-1&bidderid=7&nurl=...") worked out independently.
    EXPECT_EQ(win.substr(win.rfind("&sig=") + 5),
              "912ea917ae081e3a55fd48d3ecd1cf39825d7ac247d64955e9ab36408d9f7276");
    // One link of each relay kind, with an empty billing URL among them: an empty value is signed
    // like any other.
    for (const std::string& link : {win, BillingLink(kSite, Winner(), ""), LossLink(kSite, "r", 1, "x")}) {
        EXPECT_TRUE(std::regex_search(link, std::regex("&sig=[0-9a-f]{64}$"))) << link;
        const auto [path, query] = PathAndQuery(link);
        EXPECT_TRUE(VerifyRelayLink(path, query, kSite.link_key)) << link;
    }
}

TEST(Links, VerificationRefusesAnythingElse) {
    const auto [path, query] = PathAndQuery(WinLink(kSite, Winner(), "https://dsp.example/win"));
    const std::string sig = query.substr(query.rfind("&sig=") + 5);
    const std::string body = query.substr(0, query.rfind("&sig="));
    std::string upper = sig;
    for (auto& c : upper) {
        // The cast to unsigned char is needed because toupper is undefined for negative values
        // other than EOF.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    struct Case {
        std::string what, path, query, key;
    };
    // Most cases keep the genuine signature and change what surrounds it. The short signature has
    // 63 digits, the trailing text makes 68 characters follow "&sig=", and "signature only" lacks
    // the leading "&". The upper-case case has the same numeric value, so it shows that the digits
    // are compared as text.
    const std::vector<Case> cases = {
        {"other key", path, query, "other-secret"},
        {"empty key", path, query, ""},
        {"other path", "/loss_notice", query, kSite.link_key},
        {"changed value", path, "id=resp-2" + query.substr(query.find('&')), kSite.link_key},
        {"added value", path, body + "&x=1&sig=" + sig, kSite.link_key},
        {"no signature", path, body, kSite.link_key},
        {"upper-case digits", path, body + "&sig=" + upper, kSite.link_key},
        {"short signature", path, body + "&sig=" + sig.substr(1), kSite.link_key},
        {"trailing text", path, query + "&a=b", kSite.link_key},
        {"signature only", path, "sig=" + sig, kSite.link_key},
        {"empty query", path, "", kSite.link_key},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(VerifyRelayLink(c.path, c.query, c.key)) << c.what;
    }
}

TEST(Links, EventLinksCarryTheHmacOfPathQueryAndIssueTime) {
    const std::string beacon = ImpressionLink(kSite, Winner(), "9b2f-1", "banner", 12);
    // HMAC-SHA256("link-secret", "/imp_url?bannerid=...&won_price=0.05&t=1767225600") worked out independently.
    EXPECT_EQ(beacon.substr(beacon.rfind("&sig=") + 5),
              "0986185ba80c369f47e126ef0f078f7a935ea7e85024e749c0ae483627ebb482");
    // The pattern ties the issue time to the place directly before the signature, at the end of
    // the link.
    for (const std::string& link : {beacon, TrackingLink(kSite, "12ab", 7, "r:d", "start")}) {
        EXPECT_TRUE(std::regex_search(link, std::regex("&t=1767225600&sig=[0-9a-f]{64}$"))) << link;
        const auto [path, query] = PathAndQuery(link);
        // Checked at the moment of issue, so the age is 0 and the lifetime plays no part.
        EXPECT_EQ(CheckEventLink(path, query, kSite.link_key, kIssued, 86400), LinkCheck::kGood) << link;
        // The signing function tests and tools use gives the same link.
        EXPECT_EQ(SignEventQuery(path, Unsigned(query.substr(0, query.rfind("&t="))), kSite.link_key, kIssued),
                  query);
    }
}

TEST(Links, EventLinkCheckTellsWhyALinkIsRefused) {
    const auto [path, query] = PathAndQuery(ImpressionLink(kSite, Winner(), "9b2f-1", "banner", 12));
    // Still ends with the issue time; unsigned_query below drops that as well.
    const std::string body = Unsigned(query);
    const std::string sig = query.substr(query.rfind("&sig=") + 5);
    // Edits a copy, so each case starts from the genuine query. If `from` does not occur, replace
    // throws out_of_range, so a mistyped case fails instead of testing an unchanged link.
    const auto changed = [&](const std::string& from, const std::string& to) {
        std::string q = query;
        return q.replace(q.find(from), from.size(), to);
    };
    const std::string unsigned_query = body.substr(0, body.rfind("&t="));
    // A correct signature under the right key, so the absent issue time is the only ground for
    // refusing it.
    const std::string relay_style = unsigned_query + "&sig=" + Hmac(kSite.link_key, path + "?" + unsigned_query);
    struct Case {
        std::string what, path, query;
        std::int64_t now;
        LinkCheck want;
    };
    const std::int64_t ttl = 3600;
    // The lifetime is tested on both sides of its edge: an age of 3600 is good, 3601 is expired.
    // In "later issue time" the time is moved forward by 3600, which would make the link one
    // second old at that `now`, so only the signature can refuse it. "Signature first" counts as
    // bad and not as unsigned, because a "sig" field is present, while an issue time alone leaves
    // a link unsigned.
    const std::vector<Case> cases = {
        {"genuine", path, query, kIssued, LinkCheck::kGood},
        {"at the end of its lifetime", path, query, kIssued + ttl, LinkCheck::kGood},
        {"from a clock running ahead", path, query, kIssued - 30, LinkCheck::kGood},
        {"one second too old", path, query, kIssued + ttl + 1, LinkCheck::kExpired},
        {"changed won_price", path, changed("won_price=0.05", "won_price=1000"), kIssued, LinkCheck::kBadSignature},
        {"changed bidderid", path, changed("bidderid=7", "bidderid=2"), kIssued, LinkCheck::kBadSignature},
        {"changed requestid", path, changed("requestid=9b2f-1", "requestid=9b2f-2"), kIssued,
         LinkCheck::kBadSignature},
        {"changed zoneid", path, changed("zoneid=12", "zoneid=1"), kIssued, LinkCheck::kBadSignature},
        {"later issue time", path, changed("t=1767225600", "t=1767229200"), kIssued + ttl + 1,
         LinkCheck::kBadSignature},
        {"other path", "/vast_tracking", query, kIssued, LinkCheck::kBadSignature},
        {"wrong signature", path, body + "&sig=" + std::string(64, '0'), kIssued, LinkCheck::kBadSignature},
        {"short signature", path, body + "&sig=" + sig.substr(1), kIssued, LinkCheck::kBadSignature},
        {"signature first", path, "sig=" + sig + "&" + body, kIssued, LinkCheck::kBadSignature},
        {"signed without issue time", path, relay_style, kIssued, LinkCheck::kBadSignature},
        {"no signature", path, unsigned_query, kIssued, LinkCheck::kUnsigned},
        {"issue time but no signature", path, body, kIssued, LinkCheck::kUnsigned},
        {"empty query", path, "", kIssued, LinkCheck::kUnsigned},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CheckEventLink(c.path, c.query, kSite.link_key, c.now, ttl), c.want) << c.what;
    }
    // A wrong key and an empty key both give a bad signature: the query has a "sig" field, so it
    // is not taken for an unsigned link.
    EXPECT_EQ(CheckEventLink(path, query, "other-secret", kIssued, ttl), LinkCheck::kBadSignature);
    EXPECT_EQ(CheckEventLink(path, query, "", kIssued, ttl), LinkCheck::kBadSignature);
}

TEST(Links, RelayLinkCheckTellsUnsignedFromForged) {
    const auto [path, query] = PathAndQuery(WinLink(kSite, Winner(), "https://dsp.example/win"));
    EXPECT_EQ(CheckRelayLink(path, query, kSite.link_key), LinkCheck::kGood);
    // The same query without its signature is told apart from a forged one, which VerifyRelayLink
    // would report alike as false.
    EXPECT_EQ(CheckRelayLink(path, Unsigned(query), kSite.link_key), LinkCheck::kUnsigned);
    // Query and signature are genuine but belong to "/win_notice"; the path is signed too, so they
    // cannot serve another relay.
    EXPECT_EQ(CheckRelayLink("/billing_notice", query, kSite.link_key), LinkCheck::kBadSignature);
}

TEST(Links, SettingsComeFromTheServiceConfig) {
    config::ServiceConfig c;
    c.PublicHost = "ssp.example";
    c.HttpsPort = 443;
    c.LinkKey = "k";
    const LinkSettings s = LinkSettings::From(c);
    // Port 443 is written out even though it is the default for https. A loss link is used because
    // it carries the port, so one prefix shows both host and port from the config.
    EXPECT_TRUE(LossLink(s, "r", 1, "").starts_with("https://ssp.example:443/loss_notice?"));
}

}  // namespace
}  // namespace ad
