/*
 * Checks the pull reader by turning the tokens of small documents into one readable string and
 * comparing it with the expected one. Tables of cases go through RunCases, which calls Trace for
 * each input, so names, attribute values, text pieces, supplied end tags and error messages are
 * all compared at once. Two further tests drive the reader by hand: one for SkipElement and one
 * that cuts a document at every possible length.
 */
#include "ssp/vastxml/xml_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace vastxml {
namespace {

/// Token trace: "<a x=1>" for a start with attributes, "</a>" for an end, "'text'" for a
/// text piece, "$" for the end of input and "!message" for an error.
std::string Trace(std::string_view xml) {
    XmlReader reader(xml);
    std::string out;
    // The limit turns a reader that stops making progress into a failed comparison ending in "..."
    // instead of a test that hangs.
    for (int guard = 0; guard < 1000; ++guard) {
        switch (reader.Next()) {
            case XmlToken::kStartElement:
                out += "<";
                out += reader.Name();
                // Values are written without quotes, so a value with a space, as in y=2 3, runs on
                // in the trace.
                for (const XmlAttribute& a : reader.Attributes()) {
                    out += " ";
                    out += a.name;
                    out += "=";
                    out += a.value;
                }
                out += ">";
                break;
            case XmlToken::kEndElement:
                out += "</";
                out += reader.Name();
                out += ">";
                break;
            case XmlToken::kText:
                // Each piece gets its own quotes, so a trace shows where a text run ends and a
                // CDATA section begins: 'x''<y>' is two pieces.
                out += "'";
                out += reader.Text();
                out += "'";
                break;
            case XmlToken::kEndOfInput:
                // The end of input and an error are the only tokens that finish a trace, so a new
                // case has to expect "$" or "!" and a message at its end.
                return out + "$";
            case XmlToken::kError:
                return out + "!" + reader.Error();
        }
    }
    return out + "...";
}

struct Case {
    const char* name;
    // A std::string and not a C string, so that an input can contain a NUL byte.
    std::string xml;
    std::string trace;
};

void RunCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // A mismatch does not stop the loop; the case name in the output tells which entries
        // failed.
        EXPECT_EQ(Trace(c.xml), c.trace) << c.name;
    }
}

// The line-end case covers both forms: "\r\n" becomes one "\n" and a lone "\r" becomes "\n" too,
// in attributes, text and CDATA alike. A byte order mark gets no special treatment and comes out
// as part of the leading text.
TEST(XmlReader, ReadsElementsAttributesAndText) {
    RunCases({
        {"nested", "<a><b>x</b>y</a>", "<a><b>'x'</b>'y'</a>$"},
        {"quotes", R"(<a x="1" y='2 3'/>)", "<a x=1 y=2 3></a>$"},
        {"space around =", "<a x = \"1\"\n\ty=\"2\" >", "<a x=1 y=2></a>$"},
        {"prefixes dropped", R"(<v:VAST xmlns:v="u" v:id="9"></v:VAST>)", "<VAST v=u id=9></VAST>$"},
        {"odd colons kept", R"(<:a b:="1"></:a>)", "<:a b:=1></:a>$"},
        {"cdata and text pieces", "<a>x<![CDATA[<y>&amp;]]>z</a>", "<a>'x''<y>&amp;''z'</a>$"},
        {"white space kept", "<a>\n  <![CDATA[\nu\n]]>\n</a>", "<a>'\n  ''\nu\n''\n'</a>$"},
        {"line ends normalised", "<a x=\"1\r\n2\">p\r\nq\rr<![CDATA[s\r\nt]]></a>",
         "<a x=1\n2>'p\nq\nr''s\nt'</a>$"},
        {"text around the root", "\xEF\xBB\xBF lead <a/> tail", "'\xEF\xBB\xBF lead '<a></a>' tail'$"},
        {"empty input", "", "$"},
    });
}

// In "&&amp;" the first ampersand starts no reference and stays, the second does and is resolved,
// giving "&&". Numbers that name no XML character stay as written, including 99999999999, which
// does not fit into 32 bits. A carriage return written as &#xD; survives, because only line ends
// present in the raw text are normalised.
TEST(XmlReader, ResolvesReferencesAndKeepsTheOthersAsWritten) {
    RunCases({
        {"predefined", "<a>&lt;&gt;&amp;&apos;&quot;</a>", "<a>'<>&'\"'</a>$"},
        {"character", "<a>&#65;&#x42;&#x20AC;&#128512;</a>", "<a>'AB\xE2\x82\xAC\xF0\x9F\x98\x80'</a>$"},
        {"in attributes", "<a x=\"&lt;&#65;&nbsp;\"/>", "<a x=<A&nbsp;></a>$"},
        {"unknown", "<a>&nbsp;&copy;</a>", "<a>'&nbsp;&copy;'</a>$"},
        {"malformed", "<a>& &amp &#; &#x; &#12a; &#X41; &&amp;</a>",
         "<a>'& &amp &#; &#x; &#12a; &#X41; &&'</a>$"},
        {"not XML characters", "<a>&#0;&#x1;&#xD800;&#xFFFE;&#x110000;&#99999999999;</a>",
         "<a>'&#0;&#x1;&#xD800;&#xFFFE;&#x110000;&#99999999999;'</a>$"},
        {"carriage return reference", "<a>&#xD;&#10;</a>", "<a>'\r\n'</a>$"},
        {"none in CDATA", "<a><![CDATA[&lt;]]></a>", "<a>'&lt;'</a>$"},
    });
}

// Several inputs leave their element open, so the end in the trace is the one supplied at the end
// of the input. A repeated attribute is reported twice, in document order; choosing between the
// values is left to the caller.
TEST(XmlReader, LenientAttributes) {
    RunCases({
        {"value-less", "<Linear skipoffset>", "<Linear skipoffset=skipoffset></Linear>$"},
        {"value-less prefixed", "<a p:flag x=1>", "<a flag=flag x=1></a>$"},
        {"unquoted", "<MediaFile width=640 type=video/mp4 delivery=progressive>",
         "<MediaFile width=640 type=video/mp4 delivery=progressive></MediaFile>$"},
        {"unquoted before />", "<a x=1/>", "<a x=1></a>$"},
        {"unquoted with reference", "<a x=b&amp;c>", "<a x=b&c></a>$"},
        {"empty unquoted", "<a x=>", "<a x=></a>$"},
        {"repeated", "<a x=\"1\" x=\"2\">", "<a x=1 x=2></a>$"},
    });
}

// The mismatch cases differ in whether the name is open. In <a><b><c></b> the tag closes c and
// then b, and a stays open for d. In <a><b></x> no x is open, so both elements are closed before
// the error appears.
TEST(XmlReader, SuppliesAndRepairsEndTags) {
    RunCases({
        {"missing at end", "<a><b><c>t", "<a><b><c>'t'</c></b></a>$"},
        {"mismatch closes up to its name", "<a><b><c></b><d/></a>", "<a><b><c></c></b><d></d></a>$"},
        {"mismatch without open name", "<a><b></x>", "<a><b></b></a>!unexpected end element </x>"},
        {"end matched by local name", "<p:a></q:a>", "<a></a>$"},
        {"second root", "<a/><b/>", "<a></a><b></b>$"},
        {"stray end", "x</a>", "'x'!unexpected end element </a>"},
    });
}

// The doctype case hides a ">" in a quoted string and another in a comment; if either were
// counted, the rest of the declaration would show up as text. The single dash in the first comment
// must not end it.
TEST(XmlReader, SkipsCommentsInstructionsAndDeclarations) {
    RunCases({
        {"comment", "<a><!-- <b> - x --></a>", "<a></a>$"},
        {"empty comment", "<!----><a/>", "<a></a>$"},
        {"instruction", "<?xml-stylesheet href=\"s\"?><a><?pi x?></a>", "<a></a>$"},
        {"doctype", "<!DOCTYPE a [<!ENTITY e \"x>\"> <!-- > --> ]><a/>", "<a></a>$"},
        {"declaration ok", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>", "<a></a>$"},
        {"declaration lower case", "<?xml version='1.0' encoding='utf-8' standalone='yes'?><a/>", "<a></a>$"},
        {"declaration mixed case", "<?xml encoding = \"Utf-8\" ?><a/>", "<a></a>$"},
        {"declaration without encoding", "<?xml version=\"1.0\"?><a/>", "<a></a>$"},
    });
}

// An error inside a start tag leaves no "<a" in the trace, since the start is reported only after
// the whole tag has been read; errors in the content follow "<a>". The NUL case passes the length
// 9 explicitly, because a conversion from the literal alone would stop at the NUL. In the UTF-8
// case 0xC3 announces a second byte, and "(" is not a valid one.
TEST(XmlReader, ReportsErrors) {
    RunCases({
        {"version", "<?xml version=\"1.1\"?><a/>", "!unsupported XML version \"1.1\""},
        {"encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>",
         "!unsupported XML encoding \"ISO-8859-1\""},
        {"encoding utf8", "<?xml version=\"1.0\" encoding=\"utf8\"?><a/>",
         "!unsupported XML encoding \"utf8\""},
        {"late declaration", "<a><?xml version=\"2.0\"?></a>", "<a>!unsupported XML version \"2.0\""},
        {"invalid UTF-8", "<a>\xC3(</a>", "<a>!invalid UTF-8"},
        {"control character", std::string("<a>\x01</a>"), "<a>!illegal character code 1"},
        {"NUL in attribute", std::string("<a x=\"\0\">", 9), "!illegal character code 0"},
        {"]]> in text", "<a>]]></a>", "<a>!unescaped ]]> not in CDATA section"},
        {"< in attribute", "<a x=\"<\">", "!unescaped < inside quoted string"},
        {"-- in comment", "<a><!-- a -- b --></a>", "<a>!invalid sequence \"--\" not allowed in comments"},
        {"<!- ", "<a><!-x></a>", "<a>!invalid sequence <!- not part of <!--"},
        {"<![ not CDATA", "<a><![CDATX[x]]></a>", "<a>!invalid <![ sequence"},
        {"unterminated CDATA", "<a><![CDATA[x", "<a>!unexpected end of input in CDATA section"},
        {"unterminated comment", "<a><!-- x", "<a>!unexpected end of input in comment"},
        {"unterminated tag", "<a x=\"1\"", "!unexpected end of input in element"},
        {"unterminated value", "<a x=\"1>", "!unexpected end of input in attribute value"},
        {"lone <", "<a><", "<a>!unexpected end of input after <"},
        {"no name", "< a>", "!expected element name after <"},
        {"bad attribute", "<a \"x\">", "!expected attribute name in element"},
        {"bad self close", "<a / >", "!expected /> in element"},
        {"bad end tag", "<a></a x>", "<a>!invalid characters between </a and >"},
        {"instruction without target", "<? x ?>", "!expected target name after <?"},
        {"errors stay", "<a>\x01<b>", "<a>!illegal character code 1"},
    });
}

// After the skip the next token must be the start of e, which shows that the end of b was consumed
// along with its content, the self-closing d included.
TEST(XmlReader, SkipElementConsumesTheWholeSubtree) {
    XmlReader reader("<a><b x='1'><c>t</c><d/></b><e/></a>");
    ASSERT_EQ(reader.Next(), XmlToken::kStartElement);
    ASSERT_EQ(reader.Next(), XmlToken::kStartElement);
    EXPECT_TRUE(reader.SkipElement());
    ASSERT_EQ(reader.Next(), XmlToken::kStartElement);
    EXPECT_EQ(reader.Name(), "e");

    XmlReader broken("<a><b>\x01</b></a>");
    ASSERT_EQ(broken.Next(), XmlToken::kStartElement);
    // The text of b is never handed out here, yet its control character still ends the skip; the
    // error then stays for the next call.
    EXPECT_FALSE(broken.SkipElement());
    EXPECT_EQ(broken.Next(), XmlToken::kError);
}

TEST(XmlReader, EveryTruncationEndsBalancedOrInError) {
    const std::string doc =
        "<?xml version=\"1.0\"?><!-- c --><VAST version=\"2.0\"><Ad id=x><InLine>"
        "<Impression><![CDATA[\nhttps://i/?a=1&b=2\n]]></Impression><AdTitle>A &amp; B</AdTitle>"
        "<Creatives><Creative><Linear><MediaFiles><MediaFile type='video/mp4'/></MediaFiles></Linear>"
        "</Creative></Creatives></InLine></Ad></VAST>";
    // The upper bound is included so that the complete document is tested as well; length 0 is the
    // empty input, which ends at once with depth 0.
    for (std::size_t n = 0; n <= doc.size(); ++n) {
        XmlReader reader(std::string_view(doc).substr(0, n));
        int depth = 0;
        XmlToken token;
        while ((token = reader.Next()) != XmlToken::kEndOfInput && token != XmlToken::kError) {
            depth += token == XmlToken::kStartElement ? 1 : token == XmlToken::kEndElement ? -1 : 0;
            // An end element without a matching start would push the count below zero, which a
            // check of the final depth alone could miss. The length is printed to make the failing
            // prefix easy to find.
            ASSERT_GE(depth, 0) << n;
        }
        // A cut inside a tag may end in an error, and then elements may remain open. A cut right
        // after the Ad start tag must end normally, with the ends of Ad and VAST supplied.
        if (token == XmlToken::kEndOfInput) {
            EXPECT_EQ(depth, 0) << n;
        }
    }
}

}  // namespace
}  // namespace vastxml
