/*
 * Pins the JSON form of the stored VAST unit by comparing whole strings, by writing a unit and
 * reading it back, and by feeding hand-written JSON to the reader. FromJson and DecodeJsonInto
 * return a value that tests true on failure, so EXPECT_FALSE around a read means that it worked.
 * RichVast41 builds the filled unit shared by the round-trip, null and store-hook tests.
 */
#include "ssp/vastxmlstructs/vast_json.h"

#include <gtest/gtest.h>

#include <boost/json/error.hpp>

namespace vastxmlstructs {
namespace {

// The record keys are written as null even when nothing is stored, while an empty Document leaves
// no key at all.
TEST(VastJson, EmptyUnitHasOneNullPerKind) {
    EXPECT_EQ(ToJson(VastTypes{}), R"({"VAST2":null,"WVAST2":null,"VAST3":null,"WVAST3":null,)"
                                   R"("VAST4":null,"WVAST4":null,"VAST41":null,"WVAST41":null})");
}

TEST(VastJson, RecordsAreObjectsInFieldOrderWithHtmlSafeStrings) {
    VastTypes stored;
    WVAST2& v = stored.WVAST2.emplace();
    v.Version = "2.0";
    v.Ad.Id = "7";
    v.Ad.Wrapper.AdSystem = "<Sys & Co>";
    v.Ad.Wrapper.Impression.push_back({"https://i/?a=1&b=2"});
    v.Ad.Wrapper.VASTAdTagURI = "https://tag";
    EXPECT_EQ(ToJson(stored),
              R"({"VAST2":null,"WVAST2":{"Xmlnsxsi":"","Version":"2.0","Ad":{"Id":"7","Wrapper":{)"
              R"("AdSystem":"\u003cSys \u0026 Co\u003e","AdTitle":"",)"
              R"("Impression":[{"Value":"https://i/?a=1\u0026b=2"}],"VASTAdTagURI":"https://tag",)"
              R"("Creatives":[]}}},"VAST3":null,"WVAST3":null,"VAST4":null,"WVAST4":null,)"
              R"("VAST41":null,"WVAST41":null})");
}

// Sets optionals, lists and nested records so that a lost or swapped field shows up in a
// comparison. Braced records are filled by position, so reordering members in the record types
// changes what these lines mean.
VastTypes RichVast41() {
    VastTypes stored;
    VAST41& v = stored.VAST41.emplace();
    v.Version = "4.1";
    v.Ad.Id = "ad";
    v.Ad.AdType = "video";
    InLine41& in = v.Ad.InLine;
    in.AdSystem = {"1.0", "Sys"};
    in.AdServingId = "srv";
    in.Advertiser = {"adv-id", "Advertiser"};
    in.Expires = "3600";
    in.AdVerifications.emplace().Verification.push_back({"https://v.js", ""});
    in.ViewableImpression.emplace() = {"vi", "https://v", "", "https://u"};
    in.Category.push_back({"iab", "IAB1"});
    in.Pricing = {"CPM", "USD", "1.25"};
    // The line breaks around the address must survive the round trip; nothing may trim them.
    in.Impression.push_back({"\nhttps://imp\n"});
    Creative4& c = in.Creatives.emplace_back();
    Linear4& linear = c.Linear.emplace();
    linear.Duration = "00:00:15";
    linear.TrackingEvents.push_back({"start", "https://s"});
    linear.VideoClicks.emplace().ClickThrough = "https://click";
    MediaFiles& files = linear.MediaFiles.emplace();
    files.ClosedCaptionFiles.emplace().ClosedCaptionFile.push_back({"text/vtt", "en", "https://cc"});
    // By position, 500 is Bitrate, 640 Width and 360 Height; the two empty texts after them are
    // MaxBitrate and MinBitrate.
    files.MediaFile.push_back(
        {"https://m.mp4", "progressive", "500", "640", "360", "", "", "video/mp4", "", ""});
    files.InteractiveCreativeFile = "https://ic";
    files.Mezzanine.push_back({"https://mz"});
    linear.Icons.emplace().IconClicks.emplace().IconClickThrough = "https://ict";
    c.CompanionAds.emplace().HTMLResource.Data = "<div>]]></div>";
    c.UniversalAdId.emplace() = {"ad-id.org", "x", "x"};
    // A creative with nothing set must come back as a list entry. Growing the list can move its
    // elements, so c and linear must not be used after this line.
    in.Creatives.emplace_back();
    return stored;
}

// Equality is defaulted on the record types, so this one comparison covers each member down to the
// nested records.
TEST(VastJson, ReadsBackWhatItWrote) {
    const VastTypes stored = RichVast41();
    VastTypes back;
    EXPECT_FALSE(FromJson(ToJson(stored), back));
    EXPECT_EQ(back, stored);
}

TEST(VastJson, KeptPartsAndDocumentAreAdditiveMembers) {
    // Written only when they hold something, "Kept" last in its record: an entry without
    // them has the earlier form, and a reader that does not know them skips them.
    VastTypes stored;
    WVAST2& v = stored.WVAST2.emplace();
    // One kept attribute id="1" on the element itself (empty Elem), and no kept elements.
    v.Ad.Wrapper.Impression.push_back({"https://i", KeptXml{{{"", "id", "1"}}, {}}});
    v.Kept.emplace().Elements.push_back({"Ad", "", "<Ad id=\"2\"></Ad>"});
    const std::string json = ToJson(stored);
    EXPECT_NE(json.find(R"("Impression":[{"Value":"https://i","Kept":{"Attributes":[{"Elem":"","Name":"id",)"
                        R"("Value":"1"}],"Elements":[]}}])"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find(R"("Creatives":[]}},"Kept":{"Attributes":[],"Elements":[{"After":"Ad","In":"",)"
                        R"("Xml":"\u003cAd id=\"2\"\u003e\u003c/Ad\u003e"}]}},"VAST3":null)"),
              std::string::npos)
        << json;
    VastTypes back;
    ASSERT_FALSE(FromJson(json, back));
    EXPECT_EQ(back, stored);

    VastTypes document;
    document.Document = "<VAST version=\"4.2\"/>";
    EXPECT_EQ(
        ToJson(document),
        R"({"VAST2":null,"WVAST2":null,"VAST3":null,"WVAST3":null,"VAST4":null,)"
        R"("WVAST4":null,"VAST41":null,"WVAST41":null,"Document":"\u003cVAST version=\"4.2\"/\u003e"})");
    // Cleared first, because reading merges into what the unit already holds.
    back = {};
    ASSERT_FALSE(
        FromJson(R"({"vast2":null,"document":"d","WVAST2":{"kept":{"elements":[{"xml":"x"}]}}})", back));
    EXPECT_EQ(back.Document, "d");
    ASSERT_TRUE(back.WVAST2 && back.WVAST2->Kept);
    EXPECT_EQ(back.WVAST2->Kept->Elements.at(0).Xml, "x");
}

TEST(VastJson, KeysMatchExactlyThenIgnoringCaseAndUnknownOnesAreSkipped) {
    VastTypes out;
    EXPECT_FALSE(FromJson(R"({"vast2":{"VERSION":"2.0","extra":[1,2],"ad":{"id":"x","Id":"y"}}})", out));
    ASSERT_TRUE(out.VAST2);
    EXPECT_EQ(out.VAST2->Version, "2.0");
    EXPECT_EQ(out.VAST2->Ad.Id, "y");
}

// A null text keeps its old value, while a null list or optional is emptied. Creatives is not
// mentioned in the input and so keeps both entries.
TEST(VastJson, NullLeavesTextsAndEmptiesOptionalsAndLists) {
    VastTypes out = RichVast41();
    EXPECT_FALSE(FromJson(
        R"({"VAST41":{"Version":null,"Ad":{"InLine":{"Impression":null,"AdVerifications":null}}}})", out));
    EXPECT_EQ(out.VAST41->Version, "4.1");
    EXPECT_TRUE(out.VAST41->Ad.InLine.Impression.empty());
    EXPECT_FALSE(out.VAST41->Ad.InLine.AdVerifications);
    EXPECT_EQ(out.VAST41->Ad.InLine.Creatives.size(), 2u);
}

TEST(VastJson, WrongTypesAndOtherTextsFail) {
    namespace json = boost::json;
    struct Case {
        const char* json;
        json::error fault;
    };
    const Case cases[] = {
        {R"("<VAST version=\"4.1\"></VAST>")", json::error::not_object},  // an overlay entry
        {R"({"VAST2":{"Version":2}})", json::error::not_string},
        {R"({"VAST2":{"Ad":{"InLine":{"Impression":{}}}}})", json::error::not_array},
        {R"({"VAST2":{"Ad":{"InLine":{"Impression":["x"]}}}})", json::error::not_object},
        {R"({"VAST2":[]})", json::error::not_object},
    };
    for (const Case& c : cases) {
        VastTypes out;
        EXPECT_EQ(FromJson(c.json, out), json::make_error_code(c.fault)) << c.json;
    }
    // For text that breaks off early, just the failure is checked, not which error it is.
    VastTypes out;
    EXPECT_TRUE(FromJson("{\"VAST2\":", out));
}

// FromJson fills the unit as it goes: Version comes before the faulty Id, so it is already stored
// when the read stops.
TEST(VastJson, FaultKeepsWhatWasReadBeforeIt) {
    VastTypes out;
    EXPECT_TRUE(FromJson(R"({"VAST3":{"Version":"3.0","Ad":{"Id":5}}})", out));
    ASSERT_TRUE(out.VAST3);
    EXPECT_EQ(out.VAST3->Version, "3.0");
}

TEST(VastJson, StoreHooksWriteTheSameTextAndReadAllOrNothing) {
    const VastTypes stored = RichVast41();
    std::string text = "prefix:";
    AppendJson(text, stored);
    EXPECT_EQ(text, "prefix:" + ToJson(stored));

    VastTypes dest;
    EXPECT_FALSE(DecodeJsonInto(ToJson(stored), dest));
    EXPECT_EQ(dest, stored);
    // Version is valid and comes before the fault, so a decoder that wrote straight into dest
    // would leave a VAST2 there and fail the next comparison.
    EXPECT_TRUE(DecodeJsonInto(R"({"VAST2":{"Version":"2.0","Ad":[]}})", dest));
    EXPECT_EQ(dest, stored);
}

}  // namespace
}  // namespace vastxmlstructs
