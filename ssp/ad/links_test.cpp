#include "ssp/ad/links.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "ssp/ad/link_text.h"

namespace ad {
namespace {

const LinkSettings kSite{"ads.example", 8979, "link-secret"};

customapi::CustomResponse Winner() {
    customapi::CustomResponse w;
    w.ID = "resp-1";
    w.AdID = "a&d+1";
    w.CID = "c1";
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

std::string Unsigned(const std::string& link) { return link.substr(0, link.rfind("&sig=")); }

TEST(Links, LayoutOfEachLink) {
    const auto w = Winner();
    struct Case {
        std::string link;
        std::string want;
    };
    const std::vector<Case> cases = {
        {ImpressionLink(kSite, w, "9b2f-1", "banner", 12),
         "https://ads.example/imp_url?bannerid=a%26d%2B1&campaignid=c1&zoneid=12&id=resp-1&requestid=9b2f-1"
         "&bidderid=7&banner_type=banner&won_price=0.05"},
        {ImpressionLink(kSite, w, "r", "", 0),
         "https://ads.example/imp_url?bannerid=a%26d%2B1&campaignid=c1&zoneid=0&id=resp-1&requestid=r"
         "&bidderid=7&banner_type=&won_price=0.05"},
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
        {TrackingLink(kSite, "12ab", 7, "firstquartile"),
         "https://ads.example/vast_tracking?zoneid=12ab&exchangeid=7&event=firstquartile"},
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
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    struct Case {
        std::string what, path, query, key;
    };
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

TEST(Links, SettingsComeFromTheServiceConfig) {
    config::ServiceConfig c;
    c.PublicHost = "ssp.example";
    c.HttpsPort = 443;
    c.LinkKey = "k";
    const LinkSettings s = LinkSettings::From(c);
    EXPECT_TRUE(LossLink(s, "r", 1, "").starts_with("https://ssp.example:443/loss_notice?"));
}

}  // namespace
}  // namespace ad
