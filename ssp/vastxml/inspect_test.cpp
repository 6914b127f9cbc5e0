/*
 * Sends whole markups through InspectVast and checks the record that comes out, then how it fares
 * when written as XML or JSON and read again. Classification chooses at most one of the optional
 * records in VastTypes, and the reader fills it. What a record has no field for goes into Kept
 * lists beside the fields, so many tests check a field and its Kept list together. Markup that
 * fits no record leaves all of them unset and may survive as plain text in Document.
 */
#include "ssp/vastxml/inspect.h"

#include <gtest/gtest.h>

#include "ssp/vastxml/store_entry.h"
#include "ssp/vastxml/vast_reader.h"
#include "ssp/vastxmlstructs/vast_json.h"
#include "ssp/vastxmlstructs/vast_xml_writer.h"

namespace vastxml {
namespace {

using vastxmlstructs::VastTypes;

// Each `!!` turns an optional into a bool that adds as 0 or 1, so the sum is the number of records
// set. Document is not counted, which lets tests tell "no record" from "nothing at all".
int RecordCount(const VastTypes& v) {
    return !!v.VAST2 + !!v.WVAST2 + !!v.VAST3 + !!v.WVAST3 + !!v.VAST4 + !!v.WVAST4 + !!v.VAST41 +
           !!v.WVAST41;
}

TEST(InspectVast, RepeatedMediaFilesStayWhole) {
    // The record holds the first media file; the others are kept whole, inside MediaFiles,
    // so that no media file carries attributes of another.
    const VastTypes v = InspectVast(R"(<VAST version="2.0"><Ad id="1"><InLine><Creatives><Creative><Linear>
        <MediaFiles>
          <MediaFile delivery="progressive" bitrate="300" type="video/mp4">https://m/1.mp4</MediaFile>
          <MediaFile width="640" type="video/webm" apiFramework="VPAID">https://m/2.webm</MediaFile>
        </MediaFiles>
        <MediaFiles><MediaFile type="video/3gpp" height="360"><![CDATA[https://m/3.3gp]]></MediaFile></MediaFiles>
      </Linear></Creative></Creatives></InLine></Ad></VAST>)");
    // ASSERT leaves the test here when the record is missing; with EXPECT the lines below would
    // dereference an empty optional.
    ASSERT_TRUE(v.VAST2);
    EXPECT_EQ(RecordCount(v), 1);
    ASSERT_EQ(v.VAST2->Ad.InLine.Creatives.size(), 1u);
    const vastxmlstructs::Linear& linear = *v.VAST2->Ad.InLine.Creatives[0].Linear;
    const vastxmlstructs::MediaFile& m = linear.MediaFiles;
    EXPECT_EQ(m.Value, "https://m/1.mp4");
    EXPECT_EQ(m.Type, "video/mp4");
    EXPECT_EQ(m.Delivery, "progressive");
    EXPECT_EQ(m.Bitrate, "300");
    // The first file has no width or height. The 640 and 360 in the markup belong to the second
    // and third file.
    EXPECT_EQ(m.Width, "");
    EXPECT_EQ(m.Height, "");
    ASSERT_TRUE(linear.Kept);
    // Each kept piece has three strings: the element it followed (empty here), the container it
    // belongs in, and its own text. The third file came from a second MediaFiles element but is
    // filed under the same container name as the second file.
    EXPECT_EQ(
        linear.Kept->Elements,
        (std::vector<vastxmlstructs::KeptElement>{
            {"", "MediaFiles",
             R"(<MediaFile width="640" type="video/webm" apiFramework="VPAID">https://m/2.webm</MediaFile>)"},
            {"", "MediaFiles",
             R"(<MediaFile type="video/3gpp" height="360"><![CDATA[https://m/3.3gp]]></MediaFile>)"},
        }));
    // Two MediaFiles elements came in and one goes out, holding all three files in the order
    // received. The kept files are written with their attribute order and CDATA unchanged.
    EXPECT_NE(
        vastxmlstructs::WriteVastXml(v, vastxmlstructs::XmlLayout::kCompact)
            .find(
                R"(<MediaFiles><MediaFile delivery="progressive" bitrate="300" type="video/mp4">)"
                R"(https://m/1.mp4</MediaFile><MediaFile width="640" type="video/webm" apiFramework="VPAID">)"
                R"(https://m/2.webm</MediaFile><MediaFile type="video/3gpp" height="360">)"
                R"(<![CDATA[https://m/3.3gp]]></MediaFile></MediaFiles>)"),
        std::string::npos);
}

TEST(InspectVast, SecondAdIsKeptWholeAfterTheFirst) {
    const VastTypes v = InspectVast(R"(<VAST version="2.0">
      <Ad id="first"><InLine><AdTitle>One</AdTitle><Impression>https://i/1</Impression>
        <Creatives><Creative><Linear><Duration>00:00:10</Duration></Linear></Creative></Creatives></InLine></Ad>
      <Ad id="second" sequence="2"><InLine><Impression>https://i/2</Impression>
        <Creatives><Creative><Linear></Linear></Creative></Creatives></InLine></Ad>
    </VAST>)");
    ASSERT_TRUE(v.VAST2);
    const vastxmlstructs::Ad& ad = v.VAST2->Ad;
    EXPECT_EQ(ad.Id, "first");
    EXPECT_EQ(ad.InLine.AdTitle, "One");
    // Impression is a list, so the second ad's impression could wrongly be appended here. A size
    // of 1 shows that the second ad was not merged into the first.
    ASSERT_EQ(ad.InLine.Impression.size(), 1u);
    EXPECT_EQ(ad.InLine.Impression[0].Value, "https://i/1");
    ASSERT_EQ(ad.InLine.Creatives.size(), 1u);
    EXPECT_EQ(ad.InLine.Creatives[0].Linear->Duration, "00:00:10");
    ASSERT_TRUE(v.VAST2->Kept);
    ASSERT_EQ(v.VAST2->Kept->Elements.size(), 1u);
    // The name of the element that came before it tells the writer where to put the kept ad back:
    // right after the closing tag of the first one.
    EXPECT_EQ(v.VAST2->Kept->Elements[0].After, "Ad");
    // The line break and indent inside the second ad are part of the expected text, because a kept
    // element retains its inner white space even in the compact layout. The white space between
    // that ad and the end of the root is not written.
    const std::string xml = vastxmlstructs::WriteVastXml(v, vastxmlstructs::XmlLayout::kCompact);
    EXPECT_NE(xml.find(R"(</Ad><Ad id="second" sequence="2"><InLine><Impression>https://i/2</Impression>)"
                       R"(
        <Creatives><Creative><Linear></Linear></Creative></Creatives></InLine></Ad></VAST>)"),
              std::string::npos)
        << xml;
}

TEST(InspectVast, CdataImpressionKeepsItsLineBreaks) {
    // The empty Linear element stands directly under InLine only to satisfy classification:
    // "<Linear/>" contains the prefix "<Linear" that version 3.0 asks for. Under 2.0 the same tag
    // would not count.
    const VastTypes v = InspectVast(
        "<VAST version=\"3.0\"><Ad><InLine><Impression>\n<![CDATA[https://i/?a=1&b=2]]>\n</Impression>"
        "<Impression><![CDATA[\r\nhttps://j\n]]></Impression><Linear/></InLine></Ad></VAST>");
    ASSERT_TRUE(v.VAST3);
    const auto& impressions = v.VAST3->Ad.InLine.Impression;
    ASSERT_EQ(impressions.size(), 2u);
    // Plain text and CDATA inside one element are joined into a single value without trimming, so
    // the line breaks on both sides of the CDATA section remain. The ampersand needs no escaping
    // inside CDATA and arrives as it is.
    EXPECT_EQ(impressions[0].Value, "\nhttps://i/?a=1&b=2\n");
    // The carriage return and line feed at the start become a single line feed, following the
    // line-end rule of XML, which applies inside CDATA too.
    EXPECT_EQ(impressions[1].Value, "\nhttps://j\n");
}

TEST(InspectVast, Vast3PricingKeepsAttributesAndPrice) {
    // The linear tag carries an attribute, which 3.0 accepts because it searches only for
    // "<Linear"; the same tag under 2.0 would leave no record to check.
    const VastTypes v = InspectVast(R"(<VAST version="3.0"><Ad><InLine>
      <Pricing model="CPM" currency="USD"> 1.25 </Pricing><Creatives><Creative><Linear skipoffset="00:00:05">
      </Linear></Creative></Creatives></InLine></Ad></VAST>)");
    ASSERT_TRUE(v.VAST3);
    EXPECT_EQ(v.VAST3->Ad.InLine.Pricing.Model, "CPM");
    EXPECT_EQ(v.VAST3->Ad.InLine.Pricing.Currency, "USD");
    // The price is held as text and not parsed, so its surrounding spaces stay.
    EXPECT_EQ(v.VAST3->Ad.InLine.Pricing.Value, " 1.25 ");
    EXPECT_EQ(v.VAST3->Ad.InLine.Creatives.at(0).Linear->Skipoffset, "00:00:05");
}

TEST(InspectVast, Vast4KeepsVerificationScripts) {
    // AdSystem has a version attribute too. It repeats the document's 4.0, so the search for
    // version texts cannot land on another rule.
    const VastTypes v = InspectVast(R"(<VAST version="4.0"><Ad id="a" conditionalAd="false"><InLine>
      <AdSystem version="4.0">Sys</AdSystem>
      <AdVerifications>
        <Verification vendor="v1"><JavaScriptResource apiFramework="omid"><![CDATA[https://v/1.js]]></JavaScriptResource></Verification>
        <Verification vendor="v2"><JavaScriptResource>https://v/2.js</JavaScriptResource><Other>x</Other></Verification>
      </AdVerifications>
      <Creatives><Creative><Linear><MediaFiles><MediaFile type="video/mp4">https://m</MediaFile>
        <MediaFile type="video/webm">https://w</MediaFile></MediaFiles></Linear>
        <UniversalAdId idRegistry="ad-id.org">U1</UniversalAdId></Creative></Creatives>
    </InLine></Ad></VAST>)");
    ASSERT_TRUE(v.VAST4);
    const vastxmlstructs::InLine4& in = v.VAST4->Ad.InLine;
    EXPECT_EQ(v.VAST4->Ad.ConditionalAd, "false");
    // From 4.0 on AdSystem is a pair, with the version attribute in Key and the text in Value; in
    // the 2.0 and 3.0 records it is a plain string.
    EXPECT_EQ(in.AdSystem.Key, "4.0");
    EXPECT_EQ(in.AdSystem.Value, "Sys");
    ASSERT_TRUE(in.AdVerifications);
    ASSERT_EQ(in.AdVerifications->Verification.size(), 2u);
    // A script address wrapped in CDATA and one given as plain text end up in the same form.
    EXPECT_EQ(in.AdVerifications->Verification[0].JavaScriptResource, "https://v/1.js");
    EXPECT_EQ(in.AdVerifications->Verification[1].JavaScriptResource, "https://v/2.js");
    const vastxmlstructs::Creative4& c = in.Creatives.at(0);
    ASSERT_EQ(c.Linear->MediaFiles->MediaFile.size(), 2u);  // a list from VAST 4.0 on
    EXPECT_EQ(c.UniversalAdId->IdRegistry, "ad-id.org");
    // Optional parts absent from the markup stay unset instead of turning into empty records.
    EXPECT_FALSE(c.Linear->VideoClicks);
    EXPECT_FALSE(in.ViewableImpression);
}

TEST(InspectVast, ClassificationQuirksDecideTheRecord) {
    // A 4.1 document that mentions version="2.0" is read as 2.0 when it passes the 2.0 test ...
    VastTypes v = InspectVast(R"(<VAST version="4.1"><Ad id="x"><InLine><AdSystem version="2.0">S</AdSystem>
        <Creatives><Creative><Linear></Linear></Creative></Creatives></InLine></Ad></VAST>)");
    ASSERT_TRUE(v.VAST2);
    // The record type came from the AdSystem attribute, while this field is read from the root
    // element, so a 2.0 record can report version 4.1.
    EXPECT_EQ(v.VAST2->Version, "4.1");
    EXPECT_EQ(v.VAST2->Ad.InLine.AdSystem, "S");
    EXPECT_EQ(RecordCount(v), 1);
    // ... and not at all otherwise.
    v = InspectVast(R"(<VAST version="4.1"><Ad><InLine><AdSystem version="2.0">S</AdSystem>
        <Creatives><Creative><Linear skipoffset="1"></Linear></Creative></Creatives></InLine></Ad></VAST>)");
    // The tag `<Linear skipoffset="1">` does not contain "<Linear>", so the 2.0 rule gives none,
    // and the 4.1 rule, which would have matched, is never reached.
    EXPECT_EQ(RecordCount(v), 0);
    // In-line and wrapper both present: in-line.
    v = InspectVast(
        R"(<VAST version="4.0"><Ad><InLine><Linear></Linear></InLine><Wrapper></Wrapper></Ad></VAST>)");
    EXPECT_TRUE(v.VAST4);
    EXPECT_EQ(RecordCount(v), 1);
    // A 4.0 wrapper start tag may carry attributes.
    v = InspectVast(
        R"(<VAST version="4.0"><Ad><Wrapper followAdditionalWrappers="0" allowMultipleAds>)"
        R"(<VASTAdTagURI>https://t</VASTAdTagURI><Creatives><Creative><Linear/></Creative></Creatives>)"
        R"(</Wrapper></Ad></VAST>)");
    ASSERT_TRUE(v.WVAST4);
    EXPECT_EQ(v.WVAST4->Ad.Wrapper.FollowAdditionalWrappers, "0");
    // An attribute written without a value gets its own name as its value.
    EXPECT_EQ(v.WVAST4->Ad.Wrapper.AllowMultipleAds, "allowMultipleAds");
    EXPECT_EQ(v.WVAST4->Ad.Wrapper.VASTAdTagURI, "https://t");
}

TEST(InspectVast, FirstElementAndDeclaration) {
    struct Case {
        const char* name;
        const char* markup;
        bool record;
        // The version attribute as read from the root. It is also empty when a record exists but
        // the first element is not VAST, since nothing is taken from such an element.
        const char* version;
    };
    // Every markup here contains version="2.0", "<InLine>" and "<Linear>", even the one that is
    // wholly a comment, so classification chooses the 2.0 record each time. The differences come
    // from the reader alone: a fault or an unsupported declaration before the first element leaves
    // the record unset.
    const Case cases[] = {
        {"declaration, comment, doctype",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<!-- x --><!DOCTYPE VAST>\n<VAST "
         "version=\"2.0\"><InLine><Linear>",
         true, "2.0"},
        {"namespace prefix", "<v:VAST version=\"2.0\"><InLine><Linear>", true, "2.0"},
        {"first element not VAST", "<html version=\"2.0\"><VAST><InLine><Linear>", true, ""},
        {"other encoding",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><VAST version=\"2.0\"><InLine><Linear>", false, ""},
        {"other version", "<?xml version=\"1.1\"?><VAST version=\"2.0\"><InLine><Linear>", false, ""},
        {"no element", "<!-- <VAST version=\"2.0\"><InLine><Linear> -->", false, ""},
        {"broken before the root", "<!-x --><VAST version=\"2.0\"><InLine><Linear>", false, ""},
    };
    for (const Case& c : cases) {
        const VastTypes v = InspectVast(c.markup);
        EXPECT_EQ(v.VAST2.has_value(), c.record) << c.name;
        EXPECT_EQ(RecordCount(v), c.record ? 1 : 0) << c.name;
        // Rows that expect no record have nothing to dereference, and the check above has already
        // covered them.
        if (v.VAST2) {
            EXPECT_EQ(v.VAST2->Version, c.version) << c.name;
            // No markup puts an Ad directly under a VAST root, so the ad must still equal a
            // default one.
            EXPECT_EQ(v.VAST2->Ad, vastxmlstructs::Ad{}) << c.name;
        }
    }
}

TEST(InspectVast, MalformedXmlKeepsWhatWasReadBeforeTheFault) {
    // The byte 0x01 is not allowed in XML 1.0, so reading stops inside the second impression. The
    // only "<Linear" stands after that point, yet the 3.0 record is still chosen because
    // classification searches the raw text before parsing begins.
    const VastTypes v = InspectVast(
        "<VAST version=\"3.0\"><Ad "
        "id=\"7\"><InLine><AdSystem>Sys</AdSystem><Impression>https://i/1</Impression>"
        "<Impression>https://i/\x01</Impression><AdTitle>late</AdTitle><Linear></InLine></Ad></VAST>");
    ASSERT_TRUE(v.VAST3);
    EXPECT_EQ(v.VAST3->Ad.Id, "7");
    EXPECT_EQ(v.VAST3->Ad.InLine.AdSystem, "Sys");
    // The second impression joined the list when its start tag was read, so it counts although its
    // text was lost.
    ASSERT_EQ(v.VAST3->Ad.InLine.Impression.size(), 2u);
    EXPECT_EQ(v.VAST3->Ad.InLine.Impression[1].Value, "");  // the faulty text piece is not taken
    // This title stands after the fault and is never reached.
    EXPECT_EQ(v.VAST3->Ad.InLine.AdTitle, "");
}

TEST(InspectVast, LenientStructureIsRepaired) {
    // AdTitle is never closed: the mismatched </InLine> closes it; the Creatives that
    // follow belong to the Ad again and are skipped, the missing </VAST> is supplied.
    const VastTypes v = InspectVast(
        "<VAST version=\"2.0\"><Ad id=x><InLine><AdTitle>T &nbsp; &amp; U<b>bold</b></InLine>"
        "<Creatives><Creative><Linear></Linear></Creative></Creatives></Ad>");
    ASSERT_TRUE(v.VAST2);
    // The attribute value has no quotes in the markup and is accepted all the same.
    EXPECT_EQ(v.VAST2->Ad.Id, "x");
    // The known reference &amp; is decoded, the unknown &nbsp; stays as written, and the text
    // inside the nested b element is not added to the title.
    EXPECT_EQ(v.VAST2->Ad.InLine.AdTitle, "T &nbsp; & U");
    EXPECT_TRUE(v.VAST2->Ad.InLine.Creatives.empty());
}

TEST(InspectVast, RepeatedSingleElementsAreReadOnceAndKeptWhole) {
    // This markup repeats elements at several levels. Where the record has a single field, the
    // first occurrence fills it and the rest go to the Kept list of the enclosing record; where it
    // has a list, the occurrences are added to it.
    const VastTypes v = InspectVast(R"(<VAST version="4.1"><Ad><InLine>
      <AdSystem version="1">A</AdSystem><AdSystem>B</AdSystem><AdTitle>T</AdTitle><AdTitle/>
      <Creatives><Creative><Linear><TrackingEvents><Tracking event="start">s</Tracking></TrackingEvents>
        <TrackingEvents><Tracking event="complete">c</Tracking></TrackingEvents>
        <Icons><Icon program="p" width="1"><IconClicks><IconClickThrough>x</IconClickThrough></IconClicks></Icon>
               <Icon width="2"/></Icons>
      </Linear><CompanionAds><Companion id="c1"><TrackingEvents><Tracking event="creativeView">a</Tracking>
        <Tracking>b</Tracking></TrackingEvents></Companion></CompanionAds></Creative></Creatives>
    </InLine></Ad></VAST>)");
    ASSERT_TRUE(v.VAST41);
    const vastxmlstructs::InLine41& in = v.VAST41->Ad.InLine;
    EXPECT_EQ(in.AdSystem.Key, "1");
    EXPECT_EQ(in.AdSystem.Value, "A");
    EXPECT_EQ(in.AdTitle, "T");
    using Kept = std::vector<vastxmlstructs::KeptElement>;
    // Each repeated element names the one it followed: the second AdSystem came right after the
    // first, and likewise for AdTitle. The self-closing title is stored as a start tag and an end
    // tag.
    EXPECT_EQ(in.Kept->Elements,
              (Kept{{"AdSystem", "", "<AdSystem>B</AdSystem>"}, {"AdTitle", "", "<AdTitle></AdTitle>"}}));
    // Lists keep growing.
    const vastxmlstructs::Linear4& linear = *in.Creatives.at(0).Linear;
    // Each of the two TrackingEvents elements holds one Tracking, and both end up in the same
    // list.
    ASSERT_EQ(linear.TrackingEvents.size(), 2u);
    EXPECT_EQ(linear.TrackingEvents[1].Key, "complete");
    ASSERT_TRUE(linear.Icons);
    EXPECT_EQ(linear.Icons->Program, "p");
    EXPECT_EQ(linear.Icons->Width, "1");
    EXPECT_EQ(linear.Icons->IconClicks->IconClickThrough, "x");
    // The record has room for one icon, so the second is stored with "Icons" as its container, as
    // happens with extra media files.
    EXPECT_EQ(linear.Kept->Elements, (Kept{{"", "Icons", R"(<Icon width="2"></Icon>)"}}));
    const vastxmlstructs::Companion& companion = *in.Creatives[0].CompanionAds;
    EXPECT_EQ(companion.Id, "c1");
    // A companion holds a single tracking event, unlike the list in the linear part, so the second
    // Tracking is kept as text instead of being added.
    EXPECT_EQ(companion.TrackingEvents.Key, "creativeView");
    EXPECT_EQ(companion.TrackingEvents.Value, "a");
    EXPECT_EQ(companion.Kept->Elements, (Kept{{"", "TrackingEvents", "<Tracking>b</Tracking>"}}));
}

TEST(InspectVast, RoundTripReadJsonXml) {
    const char* markup = R"(<?xml version="1.0" encoding="UTF-8"?>
<VAST version="2.0" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">
 <Ad id="ad&amp;1">
  <InLine>
   <AdSystem>Bidder</AdSystem>
   <AdTitle>Spot</AdTitle>
   <Description>kept</Description>
   <Error><![CDATA[https://err/[ERRORCODE]]]></Error>
   <Impression id="i"><![CDATA[https://imp/?a=1&b=2]]></Impression>
   <Creatives>
    <Creative sequence="1">
     <Linear>
      <Duration>00:00:15</Duration>
      <TrackingEvents>
       <Tracking event="start"><![CDATA[https://t/start]]></Tracking>
      </TrackingEvents>
      <VideoClicks><ClickThrough id="c">https://click</ClickThrough><ClickTracking>x</ClickTracking></VideoClicks>
      <MediaFiles>
       <MediaFile delivery="progressive" type="video/mp4" width="640" height="360">https://m/v.mp4</MediaFile>
      </MediaFiles>
     </Linear>
    </Creative>
   </Creatives>
  </InLine>
 </Ad>
</VAST>)";
    const VastTypes read = InspectVast(markup);
    ASSERT_TRUE(read.VAST2);
    // The raw markup is passed, not the record read above. The entry must therefore go through the
    // same inspection itself, and its value is later compared with the JSON of that record.
    const VastStoreEntry entry = MakeVastStoreEntry(markup, "ad&1-c-9");
    EXPECT_EQ(entry.key, "ad&1-c-9");
    EXPECT_EQ(entry.lifetime, std::chrono::seconds(60));
    EXPECT_EQ(entry.value, vastxmlstructs::ToJson(read));

    VastTypes stored;
    // FromJson returns something that tests as true on failure, so false means that `stored` was
    // filled.
    ASSERT_FALSE(vastxmlstructs::FromJson(entry.value, stored));
    // Reading the stored JSON must lose nothing, or the document served later would differ from
    // the one inspected.
    EXPECT_EQ(stored, read);
    // What the records do not name follows the element it followed in the bidder's document.
    EXPECT_EQ(vastxmlstructs::WriteVastXml(stored),
              R"(<VAST xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance/xsi" xsi:xsi="" version="2.0">
  <Ad id="ad&amp;1">
    <InLine>
      <AdSystem>Bidder</AdSystem>
      <AdTitle>Spot</AdTitle>
      <Description>kept</Description>
      <Error><![CDATA[https://err/[ERRORCODE]]]></Error>
      <Impression id="i">https://imp/?a=1&amp;b=2</Impression>
      <Creatives>
        <Creative sequence="1">
          <Linear>
            <Duration>00:00:15</Duration>
            <TrackingEvents>
              <Tracking event="start">https://t/start</Tracking>
            </TrackingEvents>
            <VideoClicks>
              <ClickThrough id="c">https://click</ClickThrough>
              <ClickTracking>x</ClickTracking>
            </VideoClicks>
            <MediaFiles>
              <MediaFile delivery="progressive" width="640" height="360" type="video/mp4">https://m/v.mp4</MediaFile>
            </MediaFiles>
          </Linear>
        </Creative>
      </Creatives>
    </InLine>
  </Ad>
</VAST>)");
}

TEST(InspectVast, WrittenRecordsReadBackEqual) {
    // The AdSystem attribute version="2" does not contain version="2.0", closing quote included,
    // so the 4.1 rule is the one that matches.
    const char* markup = R"(<VAST version="4.1"><Ad id="a" adType="video"><InLine>
      <AdSystem version="2">S</AdSystem><AdServingId>sid</AdServingId><Advertiser id="7">Adv</Advertiser>
      <Expires>60</Expires><AdTitle>T</AdTitle><Category authority="iab">IAB1</Category>
      <ViewableImpression id="v"><Viewable>https://v</Viewable></ViewableImpression>
      <Pricing model="cpm" currency="EUR">2</Pricing><Impression>https://i</Impression>
      <Creatives><Creative><Linear><MediaFiles><ClosedCaptionFiles>
        <ClosedCaptionFile type="text/vtt" language="en">https://cc</ClosedCaptionFile></ClosedCaptionFiles>
        <MediaFile type="video/mp4">https://m</MediaFile><InteractiveCreativeFile type="x">https://ic</InteractiveCreativeFile>
        <Mezzanine>https://mz</Mezzanine></MediaFiles></Linear>
        <CompanionAds><Companion width="300"><HTMLResource><![CDATA[<p>a]]]]><![CDATA[>b</p>]]></HTMLResource>
        <CompanionClickThrough>https://cc</CompanionClickThrough></Companion></CompanionAds></Creative></Creatives>
    </InLine></Ad></VAST>)";
    const VastTypes read = InspectVast(markup);
    ASSERT_TRUE(read.VAST41);
    // The characters "]]>" cannot stand inside one CDATA section, so the markup splits them: the
    // first section ends in "]]" and the second begins with ">". Joining the two gives back the
    // sequence.
    EXPECT_EQ(read.VAST41->Ad.InLine.Creatives.at(0).CompanionAds->HTMLResource.Data, "<p>a]]>b</p>");
    // Kept parts too: unknown elements and attributes, and a repeated element whose field the
    // record writes later than the field it followed.
    const VastTypes kept = InspectVast(R"(<VAST version="4.1" xmlns="http://www.iab.com/VAST"><Ad><InLine>
      <AdTitle>T1</AdTitle><Error>https://e</Error><AdSystem>S</AdSystem><AdTitle>T2</AdTitle>
      <Creatives><Creative id="c"><Linear><MediaFiles><MediaFile codec="h264">https://m</MediaFile></MediaFiles>
      </Linear></Creative></Creatives><Extensions><Extension><X a="1"/></Extension></Extensions></InLine></Ad></VAST>)");
    ASSERT_TRUE(kept.VAST41);
    // The first title fills the field; T2 is what the round trip below must carry along as a kept
    // element.
    EXPECT_EQ(kept.VAST41->Ad.InLine.AdTitle, "T1");
    for (const VastTypes* v : {&read, &kept}) {
        for (auto layout : {vastxmlstructs::XmlLayout::kCompact, vastxmlstructs::XmlLayout::kIndented}) {
            std::optional<vastxmlstructs::VAST41> again;
            // The record type is fixed by `again`, so ReadVastRecord is called without
            // classification and the test depends only on writer and reader.
            ReadVastRecord(vastxmlstructs::WriteVastXml(*v->VAST41, layout), again);
            ASSERT_TRUE(again);
            // With the indented layout, equality also shows that the white space added by the
            // writer does not end up in values or kept parts when read back.
            EXPECT_EQ(*again, *v->VAST41);
        }
    }
}

// The rows try both conditions for keeping a document: a VAST root with an Ad directly below it,
// and text that reads cleanly to its end. In the row with the Ad inside Extensions, the depth is 2
// when the Ad is met, so it does not count. The row with a bad byte after a good Ad fails too,
// since the ad found earlier does not rescue the rest.
TEST(InspectVast, UnrecognisedVastWithAnAdIsKeptAsReceived) {
    const struct {
        const char* name;
        std::string markup;
        bool kept;
    } cases[] = {
        {"VAST 4.2",
         "<?xml version=\"1.0\"?>\n<VAST version=\"4.2\" xmlns=\"http://www.iab.com/VAST\">"
         "<Ad><InLine><Creatives><Creative><Linear/></Creative></Creatives></InLine></Ad></VAST>\n",
         true},
        {"single quotes",
         "<VAST version='3.0'><Ad><Wrapper><VASTAdTagURI>https://t</VASTAdTagURI></Wrapper></Ad></VAST>",
         true},
        {"no version",
         "<VAST><!-- c --><Extensions/><Ad id=\"1\"><InLine><Linear></Linear></InLine></Ad></VAST>", true},
        {"2.0 with a linear start tag with attributes",
         "<VAST version=\"2.0\"><Ad><InLine><Linear skipoffset=\"1\"></Linear></InLine></Ad></VAST>", true},
        {"no ad", "<VAST version=\"4.2\"><Error>https://e</Error></VAST>", false},
        {"ad only deeper down", "<VAST version=\"4.2\"><Extensions><Ad/></Extensions></VAST>", false},
        {"not VAST", "<VideoAdServingTemplate><Ad/></VideoAdServingTemplate>", false},
        {"not XML", "<div>banner</div>", false},
        {"broken before the ad", "<VAST version=\"4.2\"><Error>\x01</Error><Ad/></VAST>", false},
        {"broken after the ad", "<VAST version=\"4.2\"><Ad><Linear></Linear><Error>\xA6</Error></Ad></VAST>",
         false},
        {"not UTF-8 in a name", "<VAST version=\"4.2\"><Ad x\x9b=\"1\"/></VAST>", false},
        {"text after the root", "<VAST version=\"4.2\"><Ad/></VAST>\n<!-- end -->\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const VastTypes v = InspectVast(c.markup);
        EXPECT_EQ(RecordCount(v), 0);
        // The text is stored unchanged, including a declaration before the root or a comment after
        // it.
        EXPECT_EQ(v.Document, c.kept ? c.markup : "");
        // Served byte for byte, or as the empty answer.
        EXPECT_EQ(vastxmlstructs::WriteVastXml(v), v.Document);
        VastTypes back;
        ASSERT_FALSE(vastxmlstructs::FromJson(vastxmlstructs::ToJson(v), back));
        // The document text must survive the JSON form exactly, quotes and line breaks included,
        // because that is the form in which it is stored.
        EXPECT_EQ(back, v);
    }
    // A recognised record wins over the kept document.
    EXPECT_EQ(InspectVast(R"(<VAST version="3.0"><Ad><InLine><Linear/></InLine></Ad></VAST>)").Document, "");
}

TEST(InspectVast, KeptPartsAreWrittenWellFormed) {
    // Names XML cannot carry and repeated attributes are left out; unclosed elements are
    // closed; CDATA stays CDATA; references are written escaped. Elements met before any the
    // record names come first.
    const VastTypes v = InspectVast(
        "<VAST version=\"3.0\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xsi:noNamespaceSchemaLocation=\"vast.xsd\" 1bad=\"x\"><Ad><InLine><Linear></Linear>"
        "<Extensions><Extension type=\"a\" type=\"b\" "
        "n=q><x:y:z>drop</x:y:z><Ok>&amp;&lt;&#65;&nbsp;<![CDATA[<js>]]></Ok>"
        "<Open>text</Extension></Extensions></InLine></Ad></VAST>");
    ASSERT_TRUE(v.VAST3);
    // The attribute `1bad` is missing from the list because an XML name cannot begin with a digit.
    EXPECT_EQ(
        v.VAST3->Kept->Attributes,
        (std::vector<vastxmlstructs::KeptAttribute>{{"", "xsi:noNamespaceSchemaLocation", "vast.xsd"}}));
    // The element with two colons in its name disappears together with its text, and the second
    // type attribute is dropped while the first stays. The unquoted n=q gains quotes. The
    // reference &#65; becomes the letter A, and the unknown &nbsp; is written as &amp;nbsp; so
    // that the result stays well formed. Open is closed where Extension ends. The ad had no id,
    // yet an empty one is written.
    EXPECT_EQ(
        vastxmlstructs::WriteVastXml(v, vastxmlstructs::XmlLayout::kCompact),
        R"(<VAST xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance/xsi" xsi:xsi="" version="3.0" )"
        R"(xsi:noNamespaceSchemaLocation="vast.xsd"><Ad id=""><InLine><Linear></Linear><Extensions>)"
        R"(<Extension type="a" n="q"><Ok>&amp;&lt;A&amp;nbsp;<![CDATA[<js>]]></Ok><Open>text</Open></Extension>)"
        R"(</Extensions></InLine></Ad></VAST>)");
}

TEST(MakeVastStoreEntry, StoresAnEntryWithoutRecordForOtherMarkup) {
    // The markup has no version text, so no record is chosen, and its first element is not VAST,
    // so it is not kept as a document either. An entry is still made.
    const VastStoreEntry entry = MakeVastStoreEntry("<div>banner</div>", "k");
    // Unset records are written as null under their names, while an empty Document adds no key at
    // all.
    EXPECT_EQ(entry.value, R"({"VAST2":null,"WVAST2":null,"VAST3":null,"WVAST3":null,)"
                           R"("VAST4":null,"WVAST4":null,"VAST41":null,"WVAST41":null})");
}

}  // namespace
}  // namespace vastxml
