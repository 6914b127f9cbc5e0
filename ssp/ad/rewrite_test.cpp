/*
 * Checks the rewriting of a winning bid, the native tracker it relies on, and the run values that
 * feed it. Most cases build a bid with Winner, run RewriteWinner with the shared constants, and
 * compare whole strings, so a changed space or tab in a wrapper fails a test. Expected links
 * mostly come from the same link functions the code calls; a few are spelled out literally to pin
 * their format. Lines captures log output where a test checks it or wants it kept aside.
 */
#include "ssp/ad/rewrite.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "ssp/ad/native_trackers.h"
#include "ssp/ad/run_values.h"
#include "ssp/ad/vast_wrapper.h"
#include "ssp/logger/logger.h"

namespace ad {
namespace {

// The clock is fixed because links carry a time and a signature: the same link built twice, once
// by the code and once by a test, must come out as equal text.
const LinkSettings kLinks{"ads.example", 8979, "link-secret", [] { return std::int64_t{1767225600}; }};
const PriceKeys kKeys{"auction-key-1", "openrtb-key-2"};
const RunValues kRun{"0f8fad5b-d9cb-469f-a165-70867728950e", "banner", "12ab", 0};

// A bid with all the fields the links and keys draw on. Only the creative varies; tests that need
// another price or ad id change the returned copy. Changing the bidder, impression, ad or creative
// id here also changes the digest spelled out in the VAST tests.
customapi::CustomResponse Winner(std::string adm) {
    customapi::CustomResponse w;
    w.ID = "resp-1";
    w.BidID = "bid-1";
    w.Imp = "imp-1";
    w.AdID = "ad7";
    w.CID = "c9";
    w.Price = 50;
    w.Bidderid = 42;
    w.Adm = std::move(adm);
    w.NURL = "https://dsp.example/win?p=${AUCTION_PRICE}";
    w.BURL = "https://dsp.example/bill?p=${AUCTION_PRICE}&id=${AUCTION_ID}";
    return w;
}

// Must stay below kLinks and kRun, since constants in one file are initialised from top to bottom.
// An empty creative will do, because the tests expect this same beacon whatever creative the bid
// has. It carries the bid's own price of 50, so it does not fit a test that changes the price.
const std::string kBeacon =
    ImpressionLink(kLinks, Winner(""), kRun.request_id, kRun.banner_type, kRun.zone_id);
const std::string kPixel = "<img src=" + kBeacon + " width='0' height='0'/>";

// Captures the lines the rewriting writes, per output.
class Lines {
  public:
    // The sink keeps `this`, so the object must stay where it was built. Each line is copied into
    // a string, because the view is only lent for the call. A second object alive at the same time
    // would take over the sink.
    Lines() {
        logger::SetSinkForTesting([this](logger::Output o, std::string_view line) {
            (o == logger::Output::kStdErr ? err : out).emplace_back(line);
        });
    }
    // Runs before the two vectors are destroyed, so the sink never writes into dead ones.
    ~Lines() { logger::SetSinkForTesting({}); }
    std::vector<std::string> out;
    std::vector<std::string> err;
};

// The macros are filled before the notice is put into the service link: a price of 50 becomes
// "50.00", and the auction id becomes the bid's response id.
TEST(RewriteWinner, LinksReplaceTheNoticeTemplates) {
    const auto r = RewriteWinner(Winner("<p>x</p>"), kRun, kLinks, kKeys);
    EXPECT_EQ(r.win_link, WinLink(kLinks, Winner(""), "https://dsp.example/win?p=50.00"));
    EXPECT_EQ(r.winner.NURL, r.win_link);
    EXPECT_EQ(r.winner.BURL, BillingLink(kLinks, Winner(""), "https://dsp.example/bill?p=50.00&id=resp-1", kRun.request_id));
    EXPECT_NE(r.winner.BURL.find("&requestid=" + std::string(kRun.request_id) + "&sig="), std::string::npos);

    // A bid without a billing notice still gets a billing link, built around an empty target.
    auto no_burl = Winner("");
    no_burl.BURL.clear();
    EXPECT_EQ(RewriteWinner(no_burl, kRun, kLinks, kKeys).winner.BURL, BillingLink(kLinks, no_burl, "", kRun.request_id));
}

// The cases also fix the order of steps. Pixels go in before placeholders are filled, so
// "{da</div>ys}" is already split by a pixel and its two halves never join into "{days}". Searches
// are by exact letters, which leaves "</DIV>" and "{DAYS}" alone.
TEST(RewriteWinner, PixelsAndPlaceholders) {
    const struct {
        const char* name;
        std::string adm;
        std::string want;
    } cases[] = {
        {"two divs get two pixels", "<div><div>a</div></div>",
         "<div><div>a" + kPixel + "</div>" + kPixel + "</div>"},
        {"no div, no pixel", "<span>a</span>", "<span>a</span>"},
        {"VAST never gets a pixel", "<VAST version=\"4.1\"><div></div></VAST>",
         "<VAST version=\"4.1\"><div></div></VAST>"},
        {"placeholders", "<p>{days}/{ad_network_id}/{days}</p>", "<p>30/42/30</p>"},
        {"placeholder split by a pixel stays", "{da</div>ys}", "{da" + kPixel + "</div>ys}"},
        {"letter case counts", "</DIV>{DAYS}", "</DIV>{DAYS}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(RewriteWinner(Winner(c.adm), kRun, kLinks, kKeys).winner.Adm, c.want);
    }
}

// The beacon carries the bid price divided by 1000, in shortest form: 50 gives 0.05 and 0.05 gives
// 5e-05. For 1.5e9 the text is 1.5e+06, and its plus must be escaped as %2B, since a bare plus in
// a query can be read as a space.
TEST(RewriteWinner, WonPriceInTheBeacon) {
    const struct {
        double price;
        const char* text;
    } cases[] = {{50, "won_price=0.05"}, {0.05, "won_price=5e-05"}, {1.5e9, "won_price=1.5e%2B06"}};
    for (const auto& c : cases) {
        auto w = Winner("</div>");
        w.Price = c.price;
        const auto adm = RewriteWinner(w, kRun, kLinks, kKeys).winner.Adm;
        EXPECT_NE(adm.find(std::string(c.text) + "&t=1767225600&sig="), std::string::npos) << adm;
    }
}

// A result means the JSON was parsed, extended and written out anew, so key order and number
// spelling may change: 1.50 becomes 1.5, and 12345678901234567890 keeps only the digits a double
// needs. No result means the creative stays as it was. Text that cannot be read as a JSON object
// logs an error, while a readable object without a usable imptrackers array is passed over
// silently.
TEST(NativeImpTracker, Cases) {
    const std::string beacon = "https://ads.example/imp_url?a=1&b=2";
    const struct {
        const char* name;
        std::string creative;
        std::optional<std::string> want;
        bool logs_error;
    } cases[] = {
        {"appended last, keys sorted, & escaped",
         R"({"native":{"ver":"1.2","imptrackers":["https://dsp/i?x=1&y=2"],"assets":[]},"b":1})",
         R"({"b":1,"native":{"assets":[],"imptrackers":["https://dsp/i?x=1\u0026y=2",)"
         R"("https://ads.example/imp_url?a=1\u0026b=2"],"ver":"1.2"}})",
         false},
        {"numbers become doubles",
         R"({"native":{"imptrackers":[],"n":[1.50,100,12345678901234567890,1e-7]}})",
         R"({"native":{"imptrackers":["https://ads.example/imp_url?a=1\u0026b=2"],)"
         R"("n":[1.5,100,12345678901234567000,1e-7]}})",
         false},
        {"nested objects sorted too", R"({"native":{"z":{"b":null,"a":true},"imptrackers":[]}})",
         R"({"native":{"imptrackers":["https://ads.example/imp_url?a=1\u0026b=2"],"z":{"a":true,"b":null}}})",
         false},
        {"html that mentions native", "<div class=\"native\">x</div>", std::nullopt, true},
        {"not an object", R"(["native"])", std::nullopt, true},
        {"number out of range", R"({"native":{"imptrackers":[],"n":1e400}})", std::nullopt, true},
        {"no imptrackers", R"({"native":{"link":{}}})", std::nullopt, false},
        {"imptrackers not an array", R"({"native":{"imptrackers":"x"}})", std::nullopt, false},
        {"native not an object", R"({"native":"x"})", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so the line counts below belong to that case alone.
        Lines lines;
        EXPECT_EQ(AddNativeImpTracker(c.creative, beacon), c.want);
        if (c.logs_error) {
            ASSERT_EQ(lines.err.size(), 1u);
            EXPECT_NE(lines.err[0].find(" Error unmarshalling JSON: "), std::string::npos) << lines.err[0];
        } else {
            EXPECT_TRUE(lines.err.empty());
        }
        // A successful rewrite also logs the new creative once to standard output.
        if (c.want) {
            EXPECT_EQ(lines.out, std::vector<std::string>{"data " + *c.want + "\n"});
        }
    }
}

TEST(RewriteWinner, NativeCreativeGetsTheBeaconThenPlaceholders) {
    Lines lines;
    const auto r = RewriteWinner(Winner(R"({"native":{"imptrackers":[],"link":{"url":"https://x/{days}"}}})"),
                                 kRun, kLinks, kKeys);
    std::string escaped = kBeacon;
    // The JSON writer escapes "&", so the expected beacon must too. In the replacement text only
    // "$" is special to std::regex_replace, so the backslash passes through unchanged.
    escaped = std::regex_replace(escaped, std::regex("&"), "\\u0026");
    // The {days} inside the JSON string passes through the rewrite untouched and is filled
    // afterwards, which shows that placeholders come second.
    EXPECT_EQ(r.winner.Adm,
              R"({"native":{"imptrackers":[")" + escaped + R"("],"link":{"url":"https://x/30"}}})");
    EXPECT_FALSE(r.document);
}

// Takes the linear branch. The {days} sits in a part the wrapper drops, so only the stored markup
// can show that it was filled.
const char* kLinearVast =
    "<VAST version=\"4.1\"><Ad id=\"1\"><InLine><Creatives><Creative><Linear skipoffset=\"5\">"
    "<MediaFiles/></Linear></Creative></Creatives><Extensions>{days}</Extensions></InLine></Ad></VAST>";
// Takes the overlay branch through "<Wrapper" rather than "<InLine>". It holds no placeholder, so
// the stored markup must equal it exactly.
const char* kOverlayVast =
    "<VAST version=\"4.0\"><Ad><Wrapper><VASTAdTagURI>u</VASTAdTagURI><Creatives><Creative>"
    "<NonLinearAds><NonLinear/></NonLinearAds></Creative></Creatives></Wrapper></Ad></VAST>";
// Has "<InLine>" but neither a linear nor a non-linear part, so it is stored yet not wrapped.
const char* kCompanionVast =
    "<VAST version=\"3.0\"><Ad><InLine><Creatives><Creative><CompanionAds>{ad_network_id}</CompanionAds>"
    "</Creative></Creatives></InLine></Ad></VAST>";

// The ad the tracking links name: the document key past its kind.
constexpr std::string_view kAd = "0f8fad5b-d9cb-469f-a165-70867728950e:00ad1f0aae17e2801ed4326953e52a38";

// One expected tracking line of a wrapper. `attribute` is the event name the player sees and
// `value` the one in the link; they can differ in letter case. `space` adds the blank that the
// linear wrapper puts after the CDATA section of one event.
std::string Tracking(std::string_view attribute, std::string_view value, bool space = false) {
    return "\t\t\t\t\t\t<Tracking event=\"" + std::string(attribute) + "\"><![CDATA[" +
           TrackingLink(kLinks, kRun.site_id, 42, kAd, value) + (space ? "]]> </Tracking>\n" : "]]></Tracking>\n");
}

// The part both wrappers share, up to the creatives. There are two impressions, the service's
// beacon first and the billing link second, and then the tag that leads the player to the stored
// creative.
std::string Head(const std::string& ad_id, const std::string& billing, const std::string& tag) {
    return "<VAST version=\"4.1\"><Ad id=\"" + ad_id +
           ":0.0-0\" >\n\t<Wrapper allowMultipleAds=\"true\">\n"
           "\t\t<AdSystem><![CDATA[Orvane Server]]></AdSystem>\n"
           "\t\t<Impression>\n\t\t\t<![CDATA[" +
           kBeacon + "]]>\n\t\t</Impression>\n\t\t<Impression>\n\t\t\t<![CDATA[" + billing +
           "]]>\n\t\t</Impression>\n\t\t<VASTAdTagURI><![CDATA[" + tag + "]]></VASTAdTagURI>\n";
}

TEST(RewriteWinner, LinearVastBecomesTheLinearWrapper) {
    const auto r = RewriteWinner(Winner(kLinearVast), kRun, kLinks, kKeys);
    ASSERT_TRUE(r.document);
    // The run's request id and the digest of bidder 42, impression "imp-1", "ad7" and "c9"; the
    // response id the bidder echoed plays no part.
    EXPECT_EQ(r.document->key,
              "orvane:vast:doc:0f8fad5b-d9cb-469f-a165-70867728950e:00ad1f0aae17e2801ed4326953e52a38");
    EXPECT_EQ(r.document->link,
              "https://ads.example/vast_wrapper?key=orvane%3Avast%3Adoc%3A0f8fad5b-d9cb-469f-a165-70867728950e"
              "%3A00ad1f0aae17e2801ed4326953e52a38");
    // Stored with the placeholders filled, as the creative stood when replaced.
    EXPECT_NE(r.document->markup.find("<Extensions>30</Extensions>"), std::string::npos);
    EXPECT_FALSE(r.overlay);

    // The billing and document links come from the result itself, so this comparison checks where
    // they stand in the wrapper; their own text is checked elsewhere.
    std::string want = Head("ad7", r.winner.BURL, r.document->link) +
                       "\t\t<Creatives>\n\t\t\t<Creative>\n\t\t\t\t<Linear>\n\t\t\t\t\t<TrackingEvents>\n";
    for (const auto& e : kLinearEvents) {
        want += Tracking(e.attribute, e.link_value, e.attribute == "resume");
    }
    want +=
        "\t\t\t\t\t</TrackingEvents>\n\t\t\t\t</Linear>\n\t\t\t</Creative>\n\t\t</Creatives>\n"
        "\t</Wrapper>\n</Ad></VAST>";
    EXPECT_EQ(r.winner.Adm, want);
    // Spelled out by hand, because Tracking calls the same link function as the code and would
    // hide a change of format. The attribute keeps its capital Q while the link has
    // "firstquartile".
    EXPECT_NE(want.find("event=\"firstQuartile\"><![CDATA[https://ads.example/vast_tracking?zoneid=12ab"
                        "&exchangeid=42&ad=0f8fad5b-d9cb-469f-a165-70867728950e%3A00ad1f0aae17e2801ed4326953e52a38"
                        "&event=firstquartile&t=1767225600&sig="),
              std::string::npos);
}

// The creative is kept twice, under keys that differ only in their kind, "doc" and "overlay". The
// wrapper's tag must lead to the overlay copy, not the document.
TEST(RewriteWinner, OverlayVastIsStoredAndWrapped) {
    const auto r = RewriteWinner(Winner(kOverlayVast), kRun, kLinks, kKeys);
    ASSERT_TRUE(r.document);
    ASSERT_TRUE(r.overlay);
    EXPECT_EQ(r.overlay->key,
              "orvane:vast:overlay:0f8fad5b-d9cb-469f-a165-70867728950e:00ad1f0aae17e2801ed4326953e52a38");
    EXPECT_EQ(r.overlay->markup, kOverlayVast);
    EXPECT_EQ(r.overlay->link,
              "https://ads.example/VastWrapper?overlaykey=orvane%3Avast%3Aoverlay%3A"
              "0f8fad5b-d9cb-469f-a165-70867728950e%3A00ad1f0aae17e2801ed4326953e52a38");
    EXPECT_EQ(r.document->markup, kOverlayVast);

    std::string want = Head("ad7", r.winner.BURL, r.overlay->link) +
                       "\t\t<Creatives>\n\t\t\t<Creative id=\"ad7\" sequence=\"1\">\n\t\t\t\t<NonLinearAds>\n"
                       "\t\t\t\t\t<TrackingEvents>\n";
    // For overlays the attribute and the link value are the same word, and the order is part of
    // the expected text.
    for (const char* e : {"creativeView", "adExpand", "adCollapse", "acceptInvitation", "close",
                          "overlayViewDuration", "otherAdInteraction", "minimize"}) {
        want += Tracking(e, e);
    }
    want +=
        "\t\t\t\t\t</TrackingEvents>\n\t\t\t\t</NonLinearAds>\n"
        "\t\t\t</Creative>\n\t\t</Creatives>\n\t</Wrapper>\n</Ad></VAST>";
    EXPECT_EQ(r.winner.Adm, want);
}

// The kind is found by text search, so the exact spelling decides. "<InLine>" and "<NonLinearAds>"
// must close at once, and an attribute makes them miss, while "<Wrapper" and "<Linear" match
// whatever follows, even in markup that is never closed. A document is expected in each case,
// wrapped or not.
TEST(RewriteWinner, VastKinds) {
    const struct {
        const char* name;
        std::string adm;
        bool wrapped;
        bool overlay;
    } cases[] = {
        {"companions only keep their text", kCompanionVast, false, false},
        {"linear without InLine or Wrapper", "<VAST version=\"4.1\"><Ad><Linear></Linear></Ad></VAST>", false,
         false},
        {"InLine needs its closing bracket",
         "<VAST><Ad><InLine id=\"x\"><Linear></Linear></InLine></Ad></VAST>", false, false},
        {"Wrapper matches any continuation", "<VAST><Ad><Wrapper followAdditionalWrappers=\"1\"><Linear/>",
         true, false},
        {"NonLinearAds needs its closing bracket", "<VAST><InLine><NonLinearAds id=\"1\"></NonLinearAds>",
         false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = RewriteWinner(Winner(c.adm), kRun, kLinks, kKeys);
        ASSERT_TRUE(r.document);
        EXPECT_EQ(r.overlay.has_value(), c.overlay);
        // rfind with position 0 can match only at the start, so this asks whether the creative
        // begins with the service's own wrapper head.
        EXPECT_EQ(r.winner.Adm.rfind("<VAST version=\"4.1\"><Ad id=\"ad7:0.0-0\" >", 0) == 0, c.wrapped)
            << r.winner.Adm;
    }
    // An unwrapped creative still has its placeholder filled, here with bidder id 42.
    EXPECT_EQ(RewriteWinner(Winner(kCompanionVast), kRun, kLinks, kKeys).winner.Adm,
              "<VAST version=\"3.0\"><Ad><InLine><Creatives><Creative><CompanionAds>42</CompanionAds>"
              "</Creative></Creatives></InLine></Ad></VAST>");
}

// The ad id comes from the bidder and stands inside quoted attributes, so a quote or bracket in it
// must not end the attribute. Both places are checked: the ad element and the creative element of
// the overlay wrapper.
TEST(RewriteWinner, AdIdInAttributesIsEscaped) {
    auto w = Winner(kOverlayVast);
    w.AdID = "a\"><x>&";
    const auto adm = RewriteWinner(w, kRun, kLinks, kKeys).winner.Adm;
    EXPECT_EQ(adm.rfind("<VAST version=\"4.1\"><Ad id=\"a&#34;&gt;&lt;x&gt;&amp;:0.0-0\" >", 0), 0u) << adm;
    EXPECT_NE(adm.find("<Creative id=\"a&#34;&gt;&lt;x&gt;&amp;\" sequence=\"1\">"), std::string::npos);
}

// The formats are added from lowest to highest rank, and each new one must win over those already
// set: banner over video, video over audio, audio over native. With none set the type is empty.
TEST(RunValues, BannerTypeAndZone) {
    customapi::Impression imp;
    EXPECT_EQ(BannerType(imp), "");
    imp.Native.emplace();
    EXPECT_EQ(BannerType(imp), "native");
    imp.Audio.emplace();
    EXPECT_EQ(BannerType(imp), "audio");
    imp.Video.emplace();
    EXPECT_EQ(BannerType(imp), "video");
    imp.Banner.emplace();
    EXPECT_EQ(BannerType(imp), "banner");

    // The site id is kept as text even when it is no number; only the zone id falls back to 0, as
    // for "12ab". A negative id such as -17 keeps its sign.
    customapi::CustomRequest req;
    req.Imp.push_back(imp);
    auto v = DeriveRunValues(req, "r");
    EXPECT_EQ(v.site_id, "");
    EXPECT_EQ(v.zone_id, 0);
    req.Site.emplace().ID = "12ab";
    v = DeriveRunValues(req, "r");
    EXPECT_EQ(v.site_id, "12ab");
    EXPECT_EQ(v.zone_id, 0);
    req.Site->ID = "-17";
    EXPECT_EQ(DeriveRunValues(req, "r").zone_id, -17);
}

TEST(RunValues, RequestIdsAreVersion4Uuids) {
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const std::string a = NewRequestId();
    const std::string b = NewRequestId();
    EXPECT_TRUE(std::regex_match(a, form)) << a;
    EXPECT_NE(a, b);
    // All-one bytes show which bits are forced: the version digit drops from f to 4 and the
    // variant digit from f to b, while the other digits stay f. A random id could not show that
    // the rest is left alone.
    unsigned char ones[16];
    std::fill(std::begin(ones), std::end(ones), 0xff);
    EXPECT_EQ(UuidV4Text(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
}

}  // namespace
}  // namespace ad
