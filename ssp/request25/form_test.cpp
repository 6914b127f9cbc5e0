/*
 * Pins the exact bytes that an ad request body turns into on its way to a bidder. Bodies go
 * through customapi::DecodeRequest, FormCommonObjects and Serialize, and the result is compared as
 * whole text, so member order, omitted members and escaping count too. Two further tests cover
 * repeated use of one BidRequest: Serialize stores defaults in it, and SetDspFields replaces or
 * keeps what the bidder before left there. The last test builds a BidRequest by hand, for a number
 * that JSON cannot hold.
 */
#include "ssp/request25/form.h"

#include <gtest/gtest.h>

#include <limits>

#include "ssp/customapi/decode.h"
#include "ssp/request25/serialize.h"

namespace {

// The bytes a bidder gets for an ad request body, before any per-bidder field is set.
std::string BidderBytes(const std::string& body) {
    auto req = customapi::DecodeRequest(body);
    EXPECT_TRUE(req.has_value()) << body;
    // EXPECT_TRUE lets the function run on, and the ASSERT macros cannot be used where a value is
    // returned, so this early return is what keeps *req from being read without a value. The word
    // returned is not JSON, so the caller's comparison fails as well.
    if (!req) {
        return "undecodable";
    }
    // Neither SetDspFields nor PlacePrivacy is called here, so at stays 0, tmax, cur and source
    // are absent, and the privacy signals stand where FormCommonObjects itself leaves them, in the
    // extensions.
    auto br = request25::FormCommonObjects(*req);
    // br has to be a named, non-const object, because Serialize takes a BidRequest& and writes
    // defaults into it.
    auto json = request25::Serialize(br);
    EXPECT_TRUE(json.has_value());
    return json ? *json : "";
}

// Each row is a name, an ad request body and the full text expected for it. The rows tell three
// kinds of member apart: those dropped when empty or 0 (bidfloor, secure), those written
// regardless (at, metric, a metric's type), and those where a given 0 survives (boxingallowed,
// privacypolicy). The body with one bare impression, for example, gives "metric":[] and "at":0 but
// no bidfloor.
TEST(FormCommonObjects, BuildAndOmissionRules) {
    // Some rows also show renaming and filtering. A native asset's req becomes required and its
    // img.mime becomes mimes, while an id of 0 vanishes, so that asset comes out with img alone.
    // For a site, cat, sectioncat, keywords and publisher are taken from Inventory, but pagecat
    // and name from the site itself; an app uses its own values for all of these.
    const struct {
        const char* name;
        const char* body;
        const char* bytes;
    } cases
        [] =
            {
                {"minimal; at always written, metric []", R"({"id":"r","tmax":100,"imp":[{"id":"1"}]})",
                 R"({"id":"r","imp":[{"id":"1","metric":[]}],"at":0})"},
                {"no impressions", R"({"id":"r"})", R"({"id":"r","at":0})"},
                {"metric type always written",
                 R"({"id":"r","imp":[{"id":"1","metric":[{},{"type":"viewability","value":0.85,"vendor":"v","ext":{"x":1}}]}]})",
                 R"({"id":"r","imp":[{"id":"1","metric":[{"type":""},{"type":"viewability","value":0.85,"vendor":"v","ext":{"x":1}}]}],"at":0})"},
                {"banner copies w h pos mimes id only",
                 R"({"id":"r","imp":[{"id":"1","bidfloor":0.5,"banner":{"w":300,"h":250,"pos":1,"mimes":["image/png"],"id":"b"}}]})",
                 R"({"id":"r","imp":[{"id":"1","metric":[],"banner":{"w":300,"h":250,"pos":1,"mimes":["image/png"],"id":"b"},"bidfloor":0.5}],"at":0})"},
                {"video sequence and linearity default to 1",
                 R"({"id":"r","imp":[{"id":"1","video":{"mimes":["video/mp4"],"protocol":2}}]})",
                 R"({"id":"r","imp":[{"id":"1","metric":[],"video":{"mimes":["video/mp4"],"protocol":2,"linearity":1,"sequence":1}}],"at":0})"},
                {"video keeps given sequence, linearity, boxingallowed 0, companions",
                 R"({"id":"r","imp":[{"id":"1","video":{"mimes":["v"],"protocols":[2,3],"sequence":3,"linearity":2,"boxingallowed":0,"companionad":[{"w":300,"h":250}],"api":[1],"placement":1}}]})",
                 R"({"id":"r","imp":[{"id":"1","metric":[],"video":{"mimes":["v"],"protocols":[2,3],"placement":1,"linearity":2,"sequence":3,"boxingallowed":0,"companionad":[{"w":300,"h":250}],"api":[1]}}],"at":0})"},
                {"audio without mimes: null, sequence 1", R"({"id":"r","imp":[{"id":"1","audio":{}}]})",
                 R"({"id":"r","imp":[{"id":"1","metric":[],"audio":{"mimes":null,"sequence":1}}],"at":0})"},
                {"audio with empty mimes list",
                 R"({"id":"r","imp":[{"id":"1","audio":{"mimes":[],"maxseq":2,"nvol":1}}]})",
                 R"({"id":"r","imp":[{"id":"1","metric":[],"audio":{"mimes":null,"sequence":1,"maxseq":2,"nvol":1}}],"at":0})"},
                {"pmp without private auction drops deals",
                 R"({"id":"r","imp":[{"id":"1","pmp":{"private_auction":0,"deals":[{"id":"a"},{"id":"b"},{"id":"c"}]}}]})",
                 R"({"id":"r","imp":[{"id":"1","metric":[],"pmp":{}}],"at":0})"},
                {"private auction deals get at 2",
                 R"({"id":"r","imp":[{"id":"1","pmp":{"private_auction":1,"deals":[{"id":"a","bidfloor":1.5},{"id":"b"}],"ext":{"e":1}}}]})",
                 R"({"id":"r","imp":[{"id":"1","metric":[],"pmp":{"private_auction":1,"deals":[{"id":"a","bidfloor":1.5,"at":2},{"id":"b","at":2}],"ext":{"e":1}}}],"at":0})"},
                {"native without assets is an empty object",
                 R"({"id":"r","imp":[{"id":"1","native":{"ver":"1.2","api":[3],"battr":[1],"ext":{},"request":{"assets":[]}}}]})",
                 R"({"id":"r","imp":[{"id":"1","metric":[],"native":{}}],"at":0})"},
                {"native request is an object; null asset stays",
                 R"({"id":"r","imp":[{"id":"1","native":{"request":{"assets":[{"id":1,"req":1,"title":{"len":90}},null,{"id":0,"img":{"type":3,"w":1200,"h":627,"wmin":600,"hmin":300,"mime":["image/jpeg"]}},{"id":4,"data":{"type":2,"len":140}},{"id":5,"video":{"mimes":["video/mp4"]}}]}}}]})",
                 R"({"id":"r","imp":[{"id":"1","metric":[],"native":{"request":{"assets":[{"id":1,"required":1,"title":{"len":90}},null,{"img":{"type":3,"w":1200,"wmin":600,"h":627,"hmin":300,"mimes":["image/jpeg"]}},{"id":4,"data":{"type":2,"len":140}},{"id":5,"video":{"mimes":["video/mp4"],"linearity":1,"sequence":1}}]}}}],"at":0})"},
                {"one secure value for every impression",
                 R"({"id":"r","imp":[{"id":"1","banner":{"w":1}},{"id":"2","banner":{"w":2}}],"restrictions":{"secure":1}})",
                 R"({"id":"r","imp":[{"id":"1","metric":[],"banner":{"w":1},"secure":1},{"id":"2","metric":[],"banner":{"w":2},"secure":1}],"at":0})"},
                {"restrictions: test and block lists; cattax, battr, ext stay",
                 R"({"id":"r","restrictions":{"cattax":2,"test":1,"bcat":["IAB25"],"badv":["a.com"],"bapp":["com.x"],"battr":[1],"ext":{"q":1}}})",
                 R"({"id":"r","test":1,"at":0,"bcat":["IAB25"],"badv":["a.com"],"bapp":["com.x"]})"},
                {"site without id is not sent",
                 R"({"id":"r","site":{"name":"n","page":"p","Inventory":{"cat":["IAB1"]}}})",
                 R"({"id":"r","at":0})"},
                {"site's own cat, sectioncat, publisher, keywords, ext are not read",
                 R"({"id":"r","site":{"id":"5","cat":["IAB1"],"sectioncat":["IAB2"],"pagecat":["IAB3"],"publisher":{"id":"p"},"keywords":"k","ext":{"e":1},"privacypolicy":0}})",
                 R"({"id":"r","site":{"id":"5","pagecat":["IAB3"],"privacypolicy":0},"at":0})"},
                {"site inventory values",
                 R"({"id":"r","site":{"id":"5","Inventory":{"cat":["IAB1"],"sectioncat":["IAB2"],"pagecat":["X"],"keywords":"k","publisher":{"id":"p","name":"P","cat":["IAB3"],"domain":"p.com","ext":{"e":2}},"name":"ignored"},"name":"S","amp":1,"mobile":1,"ref":"r","search":"s","page":"https://x/"}})",
                 R"({"id":"r","site":{"id":"5","name":"S","cat":["IAB1"],"sectioncat":["IAB2"],"publisher":{"id":"p","name":"P","cat":["IAB3"],"domain":"p.com","ext":{"e":2}},"keywords":"k","amp":1,"page":"https://x/","ref":"r","search":"s","mobile":1},"at":0})"},
                {"app without bundle is not sent", R"({"id":"r","app":{"id":"a","name":"n"}})",
                 R"({"id":"r","at":0})"},
                {"app keys, its own publisher and keywords", R"({"id":"r","app":{"id":"a","name":"n","domain":"d","cat":["IAB1"],"sectioncat":["IAB2"],"pagecat":["IAB3"],"privacypolicy":1,"publisher":{"id":"p"},"keywords":"k","ext":{"e":1},"bundle":"com.x","storeurl":"https://s/","ver":"1.0","paid":1}})", R"({"id":"r","app":{"id":"a","name":"n","domain":"d","cat":["IAB1"],"sectioncat":["IAB2"],"pagecat":["IAB3"],"privacypolicy":1,"publisher":{"id":"p"},"keywords":"k","bundle":"com.x","storeurl":"https://s/","ver":"1.0","paid":1},"at":0})"},
                {"device never forwards connectiontype",
                 R"({"id":"r","device":{"ua":"UA","connectiontype":2,"geo":{"country":"DEU","regionFIPS104":"GM16","lat":52.5,"lon":-13.4,"utcoffset":60}}})",
                 R"({"id":"r","device":{"ua":"UA","geo":{"lat":52.5,"lon":-13.4,"country":"DEU","regionFIPS104":"GM16","utcoffset":60}},"at":0})"},
                {"regs: gdpr and ccpa in the 2.5 places, regs.ext", R"({"id":"r","regs":{"gdpr":1,"ccpa":"1YNN"}})",
                 R"({"id":"r","at":0,"regs":{"ext":{"gdpr":1,"us_privacy":"1YNN"}}})"},
                {"regs coppa", R"({"id":"r","regs":{"coppa":1,"ext":{"gdpr":1}}})",
                 R"({"id":"r","at":0,"regs":{"coppa":1,"ext":{"gdpr":1}}})"},
                {"user consent and buyerid, data and segments; consent also in ext",
                 R"({"id":"r","user":{"id":"u","consent":"CO","buyerid":"b","buyeruid":"bu","yob":1990,"gender":"F","keywords":"k","customdata":"c","geo":{"zip":"1"},"data":[{"id":"d","name":"n","segment":[{"id":"s","name":"sn","value":"v","ext":{}}]},{"id":"e"}],"ext":{"x":[]}}})",
                 R"({"id":"r","user":{"id":"u","consent":"CO","buyerid":"b","buyeruid":"bu","yob":1990,"gender":"F","keywords":"k","customdata":"c","geo":{"zip":"1"},"data":[{"id":"d","name":"n","segment":[{"id":"s","name":"sn","value":"v","ext":{}}]},{"id":"e"}],"ext":{"x":[],"consent":"CO"}},"at":0})"},
                {"empty user, device, regs objects", R"({"id":"r","user":{},"device":{}})",
                 R"({"id":"r","device":{},"user":{},"at":0})"},
                {"nothing from tmax, dsp, dooh; no bidfloorcur, tagid, instl",
                 R"({"id":"r","tmax":300,"dsp":[{"id":1,"at":2,"cur":["USD"],"source":{"tid":"t"}}],"dooh":{"id":"d","pub":{"id":"p"}},"imp":[{"id":"1","tagid":"t","instl":1,"bidfloorcur":"EUR"}]})",
                 R"({"id":"r","imp":[{"id":"1","metric":[]}],"at":0})"},
                {"escaping in strings and raw ext",
                 R"({"id":"<r&>","imp":[{"id":"1","metric":[{"type":"t","ext":{"h":"<b>"}}]}]})",
                 R"({"id":"\u003cr\u0026\u003e","imp":[{"id":"1","metric":[{"type":"t","ext":{"h":"\u003cb\u003e"}}]}],"at":0})"},
            };
    // Every body is decoded and built into a fresh BidRequest, so defaults stored while one row is
    // serialised cannot reach the next, and rows may be added or moved freely.
    for (const auto& c : cases) {
        EXPECT_EQ(BidderBytes(c.body), c.bytes) << c.name;
    }
}

// Serialize is not read-only: it replaces zero sequence, linearity and deal at values in the
// request it is given. This checks the stored fields as well as the text, and that a second pass
// over the same request gives the same bytes.
TEST(FormCommonObjects, DefaultsStayStoredAcrossSerialisations) {
    // The body leaves out each value that gets a default: the video's sequence and linearity, the
    // deal's at and the audio's sequence. private_auction has to be 1, since deals are dropped
    // without it and Deals[0] would not exist.
    auto req = customapi::DecodeRequest(
        R"({"id":"r","imp":[{"id":"1","video":{"mimes":["v"],"protocol":1},"pmp":{"private_auction":1,"deals":[{"id":"d"}]}},)"
        R"({"id":"2","audio":{}}]})");
    ASSERT_TRUE(req.has_value());
    auto br = request25::FormCommonObjects(*req);
    // Still 0 at this point, so it is Serialize and not FormCommonObjects that supplies the 1.
    EXPECT_EQ(br.Imp[0].Video->Sequence, 0);
    auto first = request25::Serialize(br);
    EXPECT_EQ(br.Imp[0].Video->Sequence, 1);
    EXPECT_EQ(br.Imp[0].Video->Linearity, 1);
    // The 2 is set on the element of Deals itself, not on a copy, because the serialiser loops
    // over the deals by reference.
    EXPECT_EQ(br.Imp[0].Pmp->Deals[0].AT, 2);
    EXPECT_EQ(br.Imp[1].Audio->Sequence, 1);
    // The second pass finds the defaults already in place and changes nothing.
    EXPECT_EQ(request25::Serialize(br).value(), first.value());
}

// One BidRequest is reused for three bidders in turn, so an expected text can depend on the calls
// before it. at and cur are replaced each time, also by nothing: the third entry has neither, and
// gives "at":0 and no cur although the second set 1 and ["EUR","USD"]. Only the source outlasts a
// bidder that has none.
TEST(SetDspFields, PerBidderValuesOnTheSharedRequest) {
    // The first source also carries ts and ds, which must not show up in the output: only tid is
    // taken over.
    auto req =
        customapi::DecodeRequest(R"({"id":"r","tmax":300,"imp":[{"id":"1"}],"dsp":[)"
                                 R"({"id":1,"at":2,"cur":["USD"],"source":{"tid":"t1","ts":9,"ds":"x"}},)"
                                 R"({"id":2,"at":1,"cur":["EUR","USD"]},)"
                                 R"({"id":3,"source":{"tid":"t3"}}]})");
    ASSERT_TRUE(req.has_value());
    auto br = request25::FormCommonObjects(*req);
    // Indexed by the bidder's position in req->Dsp, so a bidder added to the body needs its text
    // at the same place here.
    const char* want[] = {
        R"({"id":"r","imp":[{"id":"1","metric":[]}],"at":2,"tmax":300,"cur":["USD"],"source":{"tid":"t1"}})",
        // No source on this entry: the earlier one stays.
        R"({"id":"r","imp":[{"id":"1","metric":[]}],"at":1,"tmax":300,"cur":["EUR","USD"],"source":{"tid":"t1"}})",
        R"({"id":"r","imp":[{"id":"1","metric":[]}],"at":0,"tmax":300,"source":{"tid":"t3"}})",
    };
    // The order matters: the second text holds tid t1 only because the first bidder was handled
    // before it.
    for (std::size_t i = 0; i < req->Dsp.size(); ++i) {
        // tmax is not part of a bidder entry, so it is handed in from the ad request and is 300 in
        // all three texts.
        request25::SetDspFields(br, req->Dsp[i], req->TMax);
        EXPECT_EQ(request25::Serialize(br).value(), want[i]) << i;
    }
}

// JSON has no notation for NaN or infinity, so Serialize has to report an error instead of
// returning text.
TEST(Serialize, NonFiniteNumberFails) {
    // Built by hand, since a JSON body has no way to write NaN.
    request25::BidRequest br;
    br.ID = "r";
    // NaN compares unequal to 0, so the check that leaves out a zero bidfloor lets it through to
    // the number writer. Everything else in the impression stays at its default, which leaves this
    // value as the one cause of failure.
    br.Imp.emplace_back().BidFloor = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(request25::Serialize(br).has_value());
}

}  // namespace
