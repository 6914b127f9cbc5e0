/*
 * Checks the XML writer from the bottom up: first the helpers for escaped text and CDATA on their
 * own, then whole documents built from records. The document tests fill a record in memory, call
 * WriteVastXml and compare the complete text or fragments of it; nothing is parsed back. Indented
 * output is used where line breaks and depth are under test, compact output where a fragment has
 * to span neighbouring elements.
 */
#include "ssp/vastxmlstructs/vast_xml_writer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vastxmlstructs {
namespace {

TEST(XmlEscape, EscapesMarkupQuotesAndLineCharacters) {
    struct Case {
        std::string in;
        std::string out;
    };
    // The last inputs differ in how many marks come back. \xEF\xBF\xBE is a well-formed sequence
    // for U+FFFE, which XML forbids, so its three bytes yield one U+FFFD; \xED\xA0\x80 encodes a
    // surrogate, is not valid UTF-8 and is replaced byte by byte, giving three.
    const Case cases[] = {
        {"plain text", "plain text"},
        {"a&b<c>d", "a&amp;b&lt;c&gt;d"},
        {"\"q\" 'a'", "&#34;q&#34; &#39;a&#39;"},
        {"t\tl\nr\r", "t&#x9;l&#xA;r&#xD;"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
        // Characters XML does not allow, and bytes that are not UTF-8, become U+FFFD.
        {std::string("a\x01"
                     "b",
                     3),
         "a\xEF\xBF\xBD"
         "b"},
        {std::string("\0", 1), "\xEF\xBF\xBD"},
        {"\xEF\xBF\xBE", "\xEF\xBF\xBD"},
        {"x\xFFy", "x\xEF\xBF\xBDy"},
        {"\xC3", "\xEF\xBF\xBD"},
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        std::string out;
        AppendXmlEscaped(out, c.in);
        EXPECT_EQ(out, c.out) << c.in;
    }
}

TEST(XmlCdata, WritesSectionsAndSplitsTheirEnd) {
    struct Case {
        std::string in;
        std::string out;
    };
    // A section ends at the first "]]>", so the cut falls between "]]" and ">": "a]]>b" becomes
    // one section holding "a]]" and one holding ">b". Two terminators in a row give three
    // sections, while a bare "]]" needs no cut.
    const Case cases[] = {
        {"", ""},
        {"https://x/?a=1&b=<2>", "<![CDATA[https://x/?a=1&b=<2>]]>"},
        {"a]]>b", "<![CDATA[a]]]]><![CDATA[>b]]>"},
        {"]]>]]>", "<![CDATA[]]]]><![CDATA[>]]]]><![CDATA[>]]>"},
        {"]]", "<![CDATA[]]]]>"},
        {"\n url \n", "<![CDATA[\n url \n]]>"},
    };
    for (const Case& c : cases) {
        std::string out;
        AppendCdata(out, c.in);
        EXPECT_EQ(out, c.out) << c.in;
    }
}

VAST2 SmallInLine() {
    VAST2 v;
    v.Version = "2.0";
    v.Ad.Id = "a&1";
    v.Ad.InLine.AdTitle = "Title";
    v.Ad.InLine.Impression.push_back({"https://imp/?a=1&b=2"});
    Creative creative;
    Linear& linear = creative.Linear.emplace();
    linear.Skipoffset = "00:00:05";
    linear.Duration = "00:00:30";
    linear.TrackingEvents.push_back({"start", "https://t/start"});
    linear.MediaFiles.Value = "https://m/v.mp4";
    // Type is set before Width, yet the expected document has width first: attribute order comes
    // from the record's description, not from assignment.
    linear.MediaFiles.Type = "video/mp4";
    linear.MediaFiles.Width = "640";
    Companion& companion = creative.CompanionAds.emplace();
    companion.HTMLResource.Data = "<b>hi</b>";
    // The companion's event is assigned directly where Linear's is pushed onto a list, and its URL
    // is expected as CDATA here but as escaped text there.
    companion.TrackingEvents = {"creativeView", "https://t/cv"};
    v.Ad.InLine.Creatives.push_back(creative);
    return v;
}

TEST(VastXmlWriter, WritesIndentedDocumentByTheRecordTables) {
    // Xmlnsxsi is not set by the fixture, and xsi:xsi is still expected, with an empty value. The
    // raw string ends right after the closing VAST tag, so a trailing line break would fail the
    // comparison.
    const std::string expected =
        R"(<VAST xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance/xsi" xsi:xsi="" version="2.0">
  <Ad id="a&amp;1">
    <InLine>
      <AdTitle>Title</AdTitle>
      <Impression>https://imp/?a=1&amp;b=2</Impression>
      <Creatives>
        <Creative>
          <Linear skipoffset="00:00:05">
            <Duration>00:00:30</Duration>
            <TrackingEvents>
              <Tracking event="start">https://t/start</Tracking>
            </TrackingEvents>
            <MediaFiles>
              <MediaFile width="640" type="video/mp4">https://m/v.mp4</MediaFile>
            </MediaFiles>
          </Linear>
          <CompanionAds>
            <Companion>
              <HTMLResource><![CDATA[<b>hi</b>]]></HTMLResource>
              <TrackingEvents>
                <Tracking event="creativeView"><![CDATA[https://t/cv]]></Tracking>
              </TrackingEvents>
            </Companion>
          </CompanionAds>
        </Creative>
      </Creatives>
    </InLine>
  </Ad>
</VAST>)";
    EXPECT_EQ(WriteVastXml(SmallInLine()), expected);
}

TEST(VastXmlWriter, CompactLayoutHasNoWhiteSpaceBetweenElements) {
    WVAST3 v;
    v.Version = "3.0";
    v.Xmlnsxsi = "x<y";
    v.Ad.Wrapper.VASTAdTagURI = "https://tag";
    EXPECT_EQ(
        WriteVastXml(v, XmlLayout::kCompact),
        R"(<VAST xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance/xsi" xsi:xsi="x&lt;y" version="3.0">)"
        R"(<Ad id=""><Wrapper><VASTAdTagURI>https://tag</VASTAdTagURI></Wrapper></Ad></VAST>)");
}

TEST(VastXmlWriter, MixedContentKeepsTextBesideTheStartTag) {
    VAST4 v;
    Creative4& creative = v.Ad.InLine.Creatives.emplace_back();
    Icon& icon = creative.Linear.emplace().Icons.emplace();
    icon.Program = "p";
    icon.IconClicks.emplace().Text = "t";
    icon.IconClicks->IconClickThrough = "https://c";
    // The layout defaults to indented, so the blanks in the fragment are part of the check: the
    // text stays on the start tag's line, and the child goes one level deeper on its own line.
    const std::string xml = WriteVastXml(v);
    EXPECT_NE(xml.find("<Icons>\n"
                       "              <Icon program=\"p\">\n"
                       "                <IconClicks>t\n"
                       "                  <IconClickThrough>https://c</IconClickThrough>\n"
                       "                </IconClicks>\n"
                       "              </Icon>\n"
                       "            </Icons>"),
              std::string::npos)
        << xml;
    // VAST 4.0 specifics: conditionalAd always; no Pricing when the bidder gave none.
    EXPECT_NE(xml.find(R"(<Ad id="" conditionalAd="">)"), std::string::npos);
    EXPECT_EQ(xml.find("<Pricing"), std::string::npos);
}

// An element that would hold nothing (no attribute, text, child or kept part) is left out,
// as players warn about every empty element; one holding anything at all is written.
TEST(VastXmlWriter, EmptyElementsAreLeftOut) {
    // The fill function changes a fresh record; the present fragments must then occur in the
    // output and the absent ones must not. The lambdas capture nothing, which lets them convert to
    // a plain function pointer.
    struct Case {
        const char* name;
        void (*fill)(VAST41&);
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {"nothing given: not even an ad",
         [](VAST41&) {},
         {R"(version="4.1"></VAST>)"},
         {"<Ad", "<AdSystem", "<AdServingId", "<Advertiser", "<Description", "<AdTitle", "<Pricing",
          "<Creatives"}},
        {"pricing with its model only",
         [](VAST41& v) { v.Ad.InLine.Pricing.Model = "CPM"; },
         {R"(<Pricing model="CPM"></Pricing>)"},
         {"<AdServingId"}},
        {"kept attribute only",
         [](VAST41& v) {
             // An empty first string puts the attribute on the record's own element; the next case
             // names the Description field there, so the attribute lands on that child element.
             v.Ad.InLine.Advertiser.Kept = KeptXml{{{"", "x:y", "1"}}, {}};
         },
         {R"(<Advertiser x:y="1"></Advertiser>)"},
         {}},
        {"kept attribute of a text element",
         [](VAST41& v) {
             v.Ad.InLine.Kept = KeptXml{{{"Description", "lang", "en"}}, {}};
         },
         {R"(<Description lang="en"></Description>)"},
         {}},
        {"linear creative without trackers or clicks",
         [](VAST41& v) { v.Ad.InLine.Creatives.emplace_back().Linear.emplace().Duration = "00:00:05"; },
         {"<Creatives><Creative><Linear><Duration>00:00:05</Duration></Linear></Creative></Creatives>"},
         {"<TrackingEvents", "<VideoClicks"}},
        {"text given",
         [](VAST41& v) { v.Ad.InLine.AdServingId = "s1"; },
         {"<AdServingId>s1</AdServingId>"},
         {"<AdSystem"}},
    };
    for (const Case& c : cases) {
        VAST41 v;
        v.Version = "4.1";
        c.fill(v);
        // Compact layout lets one fragment run across nested elements, such as Creatives, Creative
        // and Linear in a row.
        const std::string xml = WriteVastXml(v, XmlLayout::kCompact);
        for (const auto& part : c.present) {
            EXPECT_NE(xml.find(part), std::string::npos) << c.name << ": " << part << " in " << xml;
        }
        for (const auto& part : c.absent) {
            EXPECT_EQ(xml.find(part), std::string::npos) << c.name << ": " << part << " in " << xml;
        }
    }
}

TEST(VastXmlWriter, StoredUnitWritesItsFirstPresentRecord) {
    VastTypes stored;
    EXPECT_EQ(WriteVastXml(stored), "");
    // The later version is filled first to show that assignment order does not count: VAST3 comes
    // before WVAST41 among the fields, so 3.0 is written.
    stored.WVAST41.emplace().Version = "4.1";
    stored.VAST3.emplace().Version = "3.0";
    EXPECT_NE(WriteVastXml(stored, XmlLayout::kCompact).find(R"(version="3.0")"), std::string::npos);
}

}  // namespace
}  // namespace vastxmlstructs
