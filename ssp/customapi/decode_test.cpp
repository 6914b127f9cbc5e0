/*
 * Feeds literal JSON bodies to DecodeRequest and checks either that the decode fails or what the
 * filled request holds. Two tables carry most of the cases: one of bodies that must fail, one
 * pairing a body with a function that inspects the result. The other tests build bodies too long
 * or too many to list: every truncation of a valid body, very deep nesting, and long escaped text.
 * Each body is decoded into a new request, so no case sees values left by another.
 */
#include "ssp/customapi/decode.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

using customapi::CustomRequest;

// Only the failure is checked, not which error is reported or what the request holds by then,
// because a failed request has to be discarded anyway.
TEST(DecodeRequest, FailsAsAWhole) {
    // Most bodies break one rule at a time. Note that 1e2 and 2.0 fail for an integer although
    // their values are whole: the number must be written as a plain integer. Among the range
    // cases, 9223372036854775808 is one above the largest 64-bit integer, and 1e309 is beyond the
    // largest double.
    const char* cases[] = {
        "",
        "  \r\n\t ",
        "{",
        R"({"id":"a")",
        R"({"id":"a",})",
        R"({"id":"a" "b"})",
        R"({"id":'a'})",
        R"({/*c*/"id":"a"})",
        "[]",
        R"("text")",
        "5",
        "true",
        // Wrong types.
        R"({"tmax":250.5})",
        R"({"tmax":"250"})",
        R"({"tmax":1e2})",
        R"({"tmax":2.0})",
        R"({"tmax":true})",
        R"({"tmax":[]})",
        R"({"id":5})",
        R"({"id":false})",
        R"({"id":{}})",
        R"({"imp":{}})",
        R"({"imp":[1]})",
        R"({"imp":["x"]})",
        R"({"imp":[[]]})",
        R"({"site":[]})",
        R"({"site":"x"})",
        R"({"site":1})",
        R"({"dsp":[{"cur":[1]}]})",
        R"({"dsp":[{"cur":"USD"}]})",
        R"({"dsp":[{"gzip":"1"}]})",
        R"({"dsp":[{"gzip":1.5}]})",
        R"({"dsp":[{"seconBidBuffer":"0.1"}]})",
        R"({"imp":[{"bidfloor":"1"}]})",
        R"({"imp":[{"video":{"protocols":[1.5]}}]})",
        R"({"imp":[{"video":{"protocols":[[1]]}}]})",
        R"({"imp":[{"video":{"protocols":["2"]}}]})",
        R"({"imp":[{"video":{"mimes":[1]}}]})",
        R"({"imp":[{"native":{"request":{"assets":[5]}}}]})",
        R"({"imp":[{"native":{"request":"{\"assets\":[]}"}}]})",
        // Out of range.
        R"({"tmax":9223372036854775808})",
        R"({"tmax":-9223372036854775809})",
        R"({"tmax":123456789012345678901234567890})",
        R"({"imp":[{"pmp":{"private_auction":300}}]})",
        R"({"imp":[{"pmp":{"private_auction":128}}]})",
        R"({"imp":[{"pmp":{"private_auction":-129}}]})",
        R"({"imp":[{"bidfloor":1e400}]})",
        R"({"imp":[{"bidfloor":-1e309}]})",
        R"({"imp":[{"video":{"battr":[9223372036854775808]}}]})",
        // A wrong type after good fields still fails the whole decode.
        R"({"id":"ok","tmax":100,"imp":[{"id":"1"}],"site":{"id":7}})",
    };
    for (const char* body : cases) {
        // A new request for each body, as a failed decode may leave one partly filled.
        CustomRequest req;
        // Prints the body on failure, which is the only way to tell the cases apart.
        EXPECT_TRUE(customapi::DecodeRequest(body, req).failed()) << body;
    }
}

// One body and the checks on its result. The checks are a function because each case looks at
// different fields.
struct Case {
    std::string body;
    std::function<void(const CustomRequest&)> check;
};

// Bodies that must decode. Several checks follow optionals without testing them, relying on the
// body to have made those records present.
TEST(DecodeRequest, Values) {
    const Case cases[] = {
        {R"({"id":"r1","tmax":250})",
         [](const CustomRequest& r) {
             EXPECT_EQ(r.ID, "r1");
             EXPECT_EQ(r.TMax, 250);
         }},
        {R"({"TMAX":250,"Id":"x"})",
         [](const CustomRequest& r) {
             // Neither key is spelled as in the table, so both are found by the comparison that
             // ignores case.
             EXPECT_EQ(r.TMax, 250);
             EXPECT_EQ(r.ID, "x");
         }},
        {R"({"tMaX":-1})", [](const CustomRequest& r) { EXPECT_EQ(r.TMax, -1); }},
        {R"({"tmax":-0})", [](const CustomRequest& r) { EXPECT_EQ(r.TMax, 0); }},
        {"  \n{\"id\":\"a\"}", [](const CustomRequest& r) { EXPECT_EQ(r.ID, "a"); }},
        // Only the first value is read.
        {R"({"id":"a"} trailing garbage {{{ "id":)", [](const CustomRequest& r) { EXPECT_EQ(r.ID, "a"); }},
        {R"({"id":"a"}{"id":"b"})", [](const CustomRequest& r) { EXPECT_EQ(r.ID, "a"); }},
        {"{\"id\":\"a\"}\xff\xfe", [](const CustomRequest& r) { EXPECT_EQ(r.ID, "a"); }},
        // Unknown keys are skipped whatever they hold.
        {R"({"unknown":{"id":"no","imp":[1,{"x":null}],"t":true},"other":[[],{}],"n":1.5e999,"id":"a"})",
         [](const CustomRequest& r) {
             // The id and imp inside the unknown object must not leak into the request. The
             // unknown 1.5e999 is too large for a double but does no harm, since skipped numbers
             // are not converted.
             EXPECT_EQ(r.ID, "a");
             EXPECT_TRUE(r.Imp.empty());
         }},
        {R"({"site":{"nosuch":"x","id":"5"}})", [](const CustomRequest& r) { EXPECT_EQ(r.Site->ID, "5"); }},
        // Null.
        {R"({"id":null,"tmax":null,"site":null,"imp":null,"dsp":null})",
         [](const CustomRequest& r) {
             // Null on a new request leaves the default values in place.
             EXPECT_EQ(r.ID, "");
             EXPECT_EQ(r.TMax, 0);
             EXPECT_FALSE(r.Site);
             EXPECT_TRUE(r.Imp.empty());
         }},
        {"null", [](const CustomRequest& r) { EXPECT_EQ(r.ID, ""); }},
        {R"({"id":"a","id":null,"tmax":5,"tmax":null})",
         [](const CustomRequest& r) {
             // Null after a value does not erase it for strings and plain integers. The next two
             // cases show the opposite for an object and a list.
             EXPECT_EQ(r.ID, "a");
             EXPECT_EQ(r.TMax, 5);
         }},
        {R"({"site":{"id":"1"},"site":null})", [](const CustomRequest& r) { EXPECT_FALSE(r.Site); }},
        {R"({"imp":[{"id":"1"}],"imp":null})", [](const CustomRequest& r) { EXPECT_TRUE(r.Imp.empty()); }},
        // Gzip is an optional integer.
        {R"({"dsp":[{"id":1},{"id":2,"gzip":null},{"id":3,"gzip":1},{"id":4,"gzip":0}]})",
         [](const CustomRequest& r) {
             // Stops this check before the indexing below if the list is short. ASSERT returns
             // only from the lambda, so the later cases still run.
             ASSERT_EQ(r.Dsp.size(), 4u);
             // A missing gzip and a null one both read as absent, while the 0 in the last entry is
             // a present value.
             EXPECT_FALSE(r.Dsp[0].Gzip);
             EXPECT_FALSE(r.Dsp[1].Gzip);
             EXPECT_EQ(r.Dsp[2].Gzip, 1);
             EXPECT_EQ(r.Dsp[3].Gzip, 0);
         }},
        {R"({"dsp":[{"id":7,"ver":"2.5","ping_url":"http://127.0.0.1/b","at":2,"cur":["USD","EUR"],
            "ext":{"ssp":"s","at":1,"ads_txt":{"status":1,"auth_id":"a","pub_id":"p"},
                   "google":{"detected_vertical":{"id":3,"weight":0.5}}},
            "source":{"tid":"t1","ts":5,"ds":"d"},"seconBidBuffer":0.01}]})",
         [](const CustomRequest& r) {
             ASSERT_EQ(r.Dsp.size(), 1u);
             const auto& d = r.Dsp[0];
             EXPECT_EQ(d.ID, 7);
             EXPECT_EQ(d.Ver, "2.5");
             EXPECT_EQ(d.Ping_url, "http://127.0.0.1/b");
             EXPECT_EQ(d.AT, 2);
             EXPECT_EQ(d.Cur, (std::vector<std::string>{"USD", "EUR"}));
             // Reaches through two optional records, which shows that nested objects are entered
             // level by level.
             EXPECT_EQ(d.Ext->Ads_txt->Pub_id, "p");
             EXPECT_EQ(d.Ext->Google->Detected_vertical->Weight, 0.5);
             EXPECT_EQ(d.Source->TID, "t1");
             EXPECT_EQ(d.SeconBidBuffer, 0.01);
         }},
        {R"({"restrictions":{"secure":1,"test":1,"bcat":["IAB1"],"battr":[1,2]}})",
         [](const CustomRequest& r) {
             EXPECT_EQ(r.Restrictions->Secure, 1);
             EXPECT_EQ(r.Restrictions->Test, 1);
             EXPECT_EQ(r.Restrictions->Bcat, std::vector<std::string>{"IAB1"});
             EXPECT_EQ(r.Restrictions->Battr, (std::vector<std::int64_t>{1, 2}));
         }},
        // The site's second inventory record, under either spelling of its key.
        {R"({"site":{"id":"9","Inventory":{"keywords":"k","cat":["IAB2"]}}})",
         [](const CustomRequest& r) {
             EXPECT_EQ(r.Site->ID, "9");
             EXPECT_EQ(r.Site->Inventory->Keywords, "k");
             EXPECT_EQ(r.Site->Inventory->Cat, std::vector<std::string>{"IAB2"});
             // The nested record's keywords must not spill into the site's own field of the same
             // name.
             EXPECT_EQ(r.Site->Keywords, "");
         }},
        {R"({"site":{"inventory":{"keywords":"k"}}})",
         [](const CustomRequest& r) { EXPECT_EQ(r.Site->Inventory->Keywords, "k"); }},
        // The app has no "Inventory" key; its embedded record stays empty.
        {R"({"app":{"Inventory":{"keywords":"k","publisher":{"id":"p"}},"keywords":"own",
                    "publisher":{"id":"q"},"bundle":"b"}})",
         [](const CustomRequest& r) {
             // The app's own keys come after the skipped object, so this also shows that reading
             // resumes at the right place.
             EXPECT_EQ(r.App->Keywords, "own");
             EXPECT_EQ(r.App->Publisher->ID, "q");
             EXPECT_EQ(r.App->Inventory.Keywords, "");
             EXPECT_FALSE(r.App->Inventory.Publisher);
         }},
        {R"({"imp":[{"pmp":{"private_auction":127}},{"pmp":{"private_auction":-128}}]})",
         [](const CustomRequest& r) {
             // Both ends of the eight-bit range are still accepted; 128 and -129 are among the
             // failing bodies above.
             EXPECT_EQ(r.Imp[0].Pmp->Private, 127);
             EXPECT_EQ(r.Imp[1].Pmp->Private, -128);
         }},
        // Raw values keep their JSON text (compacted, HTML-safe).
        {R"({"regs":{"ext":{ "a" : [1, 2.50, -3e2, "x<"] , "b" : null, "c":{}}}})",
         [](const CustomRequest& r) {
             // Spaces outside strings go, but numbers keep their spelling: 2.50 is not shortened
             // to 2.5, nor is -3e2 expanded. The < inside the string comes out as an escape.
             EXPECT_EQ(r.Regs->Ext.json, R"({"a":[1,2.50,-3e2,"x\u003c"],"b":null,"c":{}})");
         }},
        {R"({"user":{"ext":"s"},"device":{"ext":12},"regs":{"ext":null},"restrictions":{"ext":true}})",
         [](const CustomRequest& r) {
             EXPECT_EQ(r.User->Ext.json, R"("s")");
             EXPECT_EQ(r.Device->Ext.json, "12");
             // A raw field stores null as text, unlike the other kinds, where null means unchanged
             // or absent.
             EXPECT_EQ(r.Regs->Ext.json, "null");
             EXPECT_EQ(r.Restrictions->Ext.json, "true");
         }},
        {R"({"regs":{"ext":[1],"ext":{"z":1}}})",
         [](const CustomRequest& r) { EXPECT_EQ(r.Regs->Ext.json, R"({"z":1})"); }},
        // A null asset entry stays in the list.
        {R"({"imp":[{"native":{"request":{"assets":[{"id":1,"req":1},null,{"title":{"len":5}}]}}}]})",
         [](const CustomRequest& r) {
             const auto& assets = r.Imp[0].Native->Request->Asset;
             // Three entries, not two: dropping the null would shift the title asset from index 2
             // to index 1.
             ASSERT_EQ(assets.size(), 3u);
             EXPECT_EQ(assets[0]->Id, 1);
             EXPECT_FALSE(assets[1]);
             EXPECT_EQ(assets[2]->Title->Len, 5);
         }},
        // Null list elements take the element's empty value.
        {R"({"dsp":[{"cur":["USD",null]}],"restrictions":{"battr":[3,null]},"imp":[null]})",
         [](const CustomRequest& r) {
             EXPECT_EQ(r.Dsp[0].Cur, (std::vector<std::string>{"USD", ""}));
             EXPECT_EQ(r.Restrictions->Battr, (std::vector<std::int64_t>{3, 0}));
             // A list of plain records has no way to hold an absent element, so null adds one with
             // default values.
             ASSERT_EQ(r.Imp.size(), 1u);
             EXPECT_EQ(r.Imp[0].ID, "");
         }},
        // Text.
        {"{\"id\":\"a\\u00e9\\n\\\"\\/\\ud83d\\ude00\"}",
         [](const CustomRequest& r) { EXPECT_EQ(r.ID, "a\xC3\xA9\n\"/\xF0\x9F\x98\x80"); }},
        {"{\"id\":\"a\xff"
         "b\xe2\x82\"}",
         [](const CustomRequest& r) {
             // The single bad byte becomes one U+FFFD, and the cut-off two-byte sequence becomes
             // two, one for each byte. The literals are split before b because a hex escape would
             // otherwise take that letter as another digit.
             EXPECT_EQ(r.ID,
                       "a\xEF\xBF\xBD"
                       "b\xEF\xBF\xBD\xEF\xBF\xBD");
         }},
        // Numbers for floats.
        {R"({"imp":[{"bidfloor":2},{"bidfloor":0.1},{"bidfloor":1e-400},{"bidfloor":18446744073709551616}]})",
         [](const CustomRequest& r) {
             EXPECT_EQ(r.Imp[0].BidFloor, 2.0);
             EXPECT_EQ(r.Imp[1].BidFloor, 0.1);
             // A number too small for a double rounds to zero and is accepted, whereas one too
             // large fails the decode.
             EXPECT_EQ(r.Imp[2].BidFloor, 0.0);
             // This is 2 to the power 64, beyond any 64-bit integer, so it passes only if it is
             // read as a double from the start.
             EXPECT_EQ(r.Imp[3].BidFloor, 18446744073709551616.0);
         }},
        {R"({"device":{"geo":{"lat":52.52000659999999,"lon":-13.404954}}})",
         [](const CustomRequest& r) {
             EXPECT_EQ(r.Device->Geo->Lat, 52.52000659999999);
             EXPECT_EQ(r.Device->Geo->Lon, -13.404954);
         }},
        // Repeated keys: the later value wins; a repeated object is read into the
        // record the first one made; a repeated list starts over.
        {R"({"tmax":1,"TMAX":2})", [](const CustomRequest& r) { EXPECT_EQ(r.TMax, 2); }},
        {R"({"site":{"id":"1","page":"p"},"site":{"name":"n","page":"q"}})",
         [](const CustomRequest& r) {
             // The id comes from the first object and survives because the second one does not
             // name it; page is named in both, so the later q wins.
             EXPECT_EQ(r.Site->ID, "1");
             EXPECT_EQ(r.Site->Name, "n");
             EXPECT_EQ(r.Site->Page, "q");
         }},
        {R"({"dsp":[{"id":1},{"id":2}],"dsp":[{"id":3}]})",
         [](const CustomRequest& r) {
             // Appending without clearing first would give three entries here.
             ASSERT_EQ(r.Dsp.size(), 1u);
             EXPECT_EQ(r.Dsp[0].ID, 3);
         }},
        // Case folding beyond ASCII: the long s and the Kelvin sign.
        {"{\"\xC5\xBFite\":{\"id\":\"1\"},\"user\":{\"\xE2\x84\xAA"
         "eywords\":\"k\"}}",
         [](const CustomRequest& r) {
             // The first letter of site is sent as U+017F and that of keywords as U+212A. Each
             // folds to a plain ASCII letter, so comparing ASCII case alone would miss both keys.
             EXPECT_EQ(r.Site->ID, "1");
             EXPECT_EQ(r.User->Keywords, "k");
         }},
        {R"({"device":{"regionfips104":"x","geo":{"REGIONFIPS104":"US06","ConnectionType":1}}})",
         [](const CustomRequest& r) { EXPECT_EQ(r.Device->Geo->RegionFIPS104, "US06"); }},
    };
    for (const auto& c : cases) {
        // The request is new for each case, so the checks for empty fields cannot be upset by an
        // earlier body.
        CustomRequest req;
        auto ec = customapi::DecodeRequest(c.body, req);
        // Ends the whole test at the first body that does not decode, since its check might follow
        // an optional that was never filled.
        ASSERT_FALSE(ec.failed()) << c.body << ": " << ec.message();
        c.check(req);
    }
}

// Cuts one valid body at every length, which covers an end of input inside keys, strings, numbers,
// literals and lists, in known fields as well as raw ones.
TEST(DecodeRequest, EveryTruncationFails) {
    const std::string body =
        R"({"id":"r","tmax":100,"imp":[{"id":"1","banner":{"w":300,"h":250},"metric":[{"type":"v","value":0.5}]}],)"
        R"("site":{"id":"5","ext":{"a":[1,"b"]}},"dsp":[{"id":1,"cur":["USD"],"gzip":null}]})";
    // Proves that the full body decodes; otherwise the failures below could come from a mistake in
    // the body itself.
    ASSERT_FALSE(customapi::DecodeRequest(body, *std::make_unique<CustomRequest>()).failed());
    // Runs from the empty text to all but the last byte. That byte closes the outer object, so
    // every shorter piece is incomplete.
    for (std::size_t n = 0; n < body.size(); ++n) {
        CustomRequest req;
        EXPECT_TRUE(customapi::DecodeRequest(body.substr(0, n), req).failed()) << n;
    }
}

// The value under x is 5000 arrays deep. Skipping it must neither hit a nesting limit nor lose its
// place, as the id after it still has to be read.
TEST(DecodeRequest, DeepUnknownValuesAreSkipped) {
    std::string body = R"({"x":)" + std::string(5000, '[') + std::string(5000, ']') + R"(,"id":"a"})";
    // Uses the overload that returns the request, so the error is taken from the result.
    auto r = customapi::DecodeRequest(body);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->ID, "a");
}

}  // namespace

namespace {

// Long text with escapes reaches the decoder in pieces; every piece must land.
TEST(DecodeRequest, LongEscapedTextArrivesWhole) {
    // The text as it should come out. Each round adds four bytes, since the accented letter takes
    // two in UTF-8, which makes 12000 bytes in all.
    std::string text;
    // The same text as JSON source. Both the quote and the accented letter are escaped, giving
    // nine bytes a round and 27000 in all.
    std::string escaped;
    for (int i = 0; i < 3000; ++i) {
        text += "a\"\xC3\xA9";
        escaped += "a\\\"\\u00e9";
    }
    // Puts the long text in five places: an unknown key, a string in the skipped value, the id,
    // and a key and a value inside raw JSON. The short tmax comes last, so it is read properly
    // only if all the pieces before it were consumed.
    const std::string body = "{\"" + escaped + "\":{\"x\":\"" + escaped + "\"},\"id\":\"" + escaped +
                             "\",\"regs\":{\"ext\":{\"" + escaped + "\":\"" + escaped + "\"}},\"tmax\":12345678901234}";
    auto r = customapi::DecodeRequest(body);
    ASSERT_TRUE(r.has_value()) << r.error().message();
    EXPECT_EQ(r->ID, text);
    // Needs more than 32 bits, so it would also show a narrowed integer.
    EXPECT_EQ(r->TMax, 12345678901234);
    // The form expected in raw JSON, which lies between the other two: the quote stays escaped, as
    // JSON requires, but the accented letter is written as UTF-8 rather than as an escape.
    std::string quoted = "\"";
    for (int i = 0; i < 3000; ++i) {
        quoted += "a\\\"\xC3\xA9";
    }
    quoted += "\"";
    // Key and value go through the same rewriting, so both must match the same quoted text.
    EXPECT_EQ(r->Regs->Ext.json, "{" + quoted + ":" + quoted + "}");
}

}  // namespace
