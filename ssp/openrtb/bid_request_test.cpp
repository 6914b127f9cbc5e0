/*
 * Exercises DecodeBidRequest against literal JSON texts. One test decodes valid requests and
 * compares the fields read out, one runs a table of bad requests and checks the reason given for
 * each, and one covers spellings that look odd but must still decode. The decoder reports success
 * as an empty string, so a comparison with "" is the success check throughout.
 */
#include "ssp/openrtb/bid_request.h"

#include <gtest/gtest.h>

namespace openrtb {
namespace {

TEST(DecodeBidRequest, ReadsWhatTheRouteUses) {
    // The same object takes all three decodes below, so values left over from an earlier request
    // would show up in the later checks.
    UpstreamRequest r;
    const std::string text =
        R"({"id":"up","tmax":120,"imp":[{"id":"1","video":{"mimes":["video/mp4"]}},{"id":"2","banner":{},"bidfloor":1.25}],)"
        R"("site":{"id":"42","domain":"news.example","page":"https://news.example/a","publisher":{"id":"pub-1"}},)"
        R"("device":{"ua":"UA","ip":"1.2.3.4","devicetype":2,"geo":{"country":"DEU"},"os":"Linux"},)"
        R"("user":{"yob":1990,"gender":"F"}})";
    ASSERT_EQ(DecodeBidRequest(text, r), "");
    // The text must come back byte for byte, since it is the text, not the parsed row, that is
    // edited for the DSPs.
    EXPECT_EQ(r.text, text);
    EXPECT_EQ(r.id, "up");
    EXPECT_EQ(r.tmax, 120);
    EXPECT_EQ(r.publisher_id, "pub-1");
    // Asserted, not just expected, because the next lines index into Imp and would read out of
    // bounds on a shorter list.
    ASSERT_EQ(r.row.Imp.size(), 2u);
    EXPECT_TRUE(r.row.Imp[0].Video);
    EXPECT_FALSE(r.row.Imp[0].Banner);
    EXPECT_EQ(r.row.Imp[1].ID, "2");
    // 1.25 has an exact binary form, so comparing with plain equality is sound here.
    EXPECT_EQ(r.row.Imp[1].BidFloor, 1.25);
    // The banner was sent as an empty object: presence alone sets the flag, whatever the object
    // holds.
    EXPECT_TRUE(r.row.Imp[1].Banner);
    ASSERT_TRUE(r.row.Site);
    EXPECT_EQ(r.row.Site->ID, "42");
    EXPECT_EQ(r.row.Site->Page, "https://news.example/a");
    ASSERT_TRUE(r.row.Device && r.row.Device->Geo);
    EXPECT_EQ(r.row.Device->Geo->Country, "DEU");
    EXPECT_EQ(r.row.Device->DeviceType, 2);
    EXPECT_EQ(r.row.User->YOB, 1990);

    // This request has an app and neither tmax nor site. The publisher must now come from the app,
    // and the 120 and the site of the first decode must be gone.
    ASSERT_EQ(DecodeBidRequest(R"({"id":"x","imp":[{"id":"1"}],"app":{"publisher":{"id":"a-9"}}})", r), "");
    EXPECT_EQ(r.publisher_id, "a-9");
    EXPECT_FALSE(r.tmax);
    EXPECT_FALSE(r.row.Site);
    ASSERT_EQ(DecodeBidRequest(R"({"id":"x","imp":[{"id":"1"}],"dooh":{"publisher":{"id":"G1"}}})", r), "");
    EXPECT_EQ(r.publisher_id, "G1");
}

TEST(DecodeBidRequest, RefusesWhatIsNotABidRequestNamingTheField) {
    // Each row breaks one rule, and the expected text gives the path to the field. Indexes count
    // from zero, so two impressions with id "1" are reported at imp[1], the second of the pair. An
    // empty "id" is refused as missing, while a number in its place is a wrong type.
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"", "BidRequest: not JSON"},
        {"{\"id\":", "BidRequest: not JSON"},
        {"[1]", "BidRequest: not an object"},
        {R"({"imp":[{"id":"1"}]})", "BidRequest: id: missing"},
        {R"({"id":"","imp":[{"id":"1"}]})", "BidRequest: id: missing"},
        {R"({"id":7,"imp":[{"id":"1"}]})", "BidRequest: id: wrong type"},
        {R"({"id":"a"})", "BidRequest: imp: missing"},
        {R"({"id":"a","imp":{}})", "BidRequest: imp: wrong type"},
        {R"({"id":"a","imp":[]})", "BidRequest: imp: empty"},
        {R"({"id":"a","imp":[3]})", "BidRequest: imp[0]: wrong type"},
        {R"({"id":"a","imp":[{"banner":{}}]})", "BidRequest: imp[0].id: missing"},
        {R"({"id":"a","imp":[{"id":"1"},{"id":"1"}]})", "BidRequest: imp[1].id: duplicate"},
        {R"({"id":"a","imp":[{"id":"1","bidfloor":"1"}]})", "BidRequest: imp[0].bidfloor: wrong type"},
        {R"({"id":"a","imp":[{"id":"1","banner":[]}]})", "BidRequest: imp[0].banner: wrong type"},
        {R"({"id":"a","imp":[{"id":"1"}],"tmax":"300"})", "BidRequest: tmax: wrong type"},
        {R"({"id":"a","imp":[{"id":"1"}],"tmax":1.5})", "BidRequest: tmax: wrong type"},
        {R"({"id":"a","imp":[{"id":"1"}],"tmax":-1})", "BidRequest: tmax: negative"},
        {R"({"id":"a","imp":[{"id":"1"}],"cur":"USD"})", "BidRequest: cur: wrong type"},
        {R"({"id":"a","imp":[{"id":"1"}],"bcat":[1]})", "BidRequest: bcat: wrong type"},
        {R"({"id":"a","imp":[{"id":"1"}],"site":[]})", "BidRequest: site: wrong type"},
        {R"({"id":"a","imp":[{"id":"1"}],"site":{"publisher":{"id":5}}})", "BidRequest: site.publisher.id: wrong type"},
        {R"({"id":"a","imp":[{"id":"1"}],"site":{},"app":{}})", "BidRequest: site, app, dooh: only one may be given"},
        {R"({"id":"a","imp":[{"id":"1"}],"device":{"devicetype":"2"}})", "BidRequest: device.devicetype: wrong type"},
        {R"({"id":"a","imp":[{"id":"1"}],"device":{"geo":{"country":1}}})", "BidRequest: device.geo.country: wrong type"},
        {R"({"id":"a","imp":[{"id":"1"}],"user":{"yob":"1990"}})", "BidRequest: user.yob: wrong type"},
        {R"({"id":"a","imp":[{"id":"1"}],"source":{"tid":1}})", "BidRequest: source.tid: wrong type"},
        {R"({"id":"a","imp":[{"id":"1"}],"regs":{"gdpr":"1"}})", "BidRequest: regs.gdpr: wrong type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Declared inside the loop so each case starts with an empty text, which the last check
        // depends on.
        UpstreamRequest r;
        const std::string error = DecodeBidRequest(c.text, r);
        // Compares the start of the message, which leaves the decoder free to add detail after it.
        // A request wrongly accepted gives an empty string and still fails here.
        EXPECT_EQ(error.substr(0, c.error.size()), c.error) << error;
        // A refused request must not leave its text in the output.
        EXPECT_EQ(r.text, "");
    }
}

// The value decides, not the spelling: 300.0 passes as the whole number 300, while 1.5 is refused
// in the table above. A null "site" or "at" is accepted too, not reported as a wrong type.
TEST(DecodeBidRequest, WholeNumbersWrittenAsFractionsAndNullsPass) {
    UpstreamRequest r;
    EXPECT_EQ(DecodeBidRequest(R"({"id":"a","imp":[{"id":"1"}],"tmax":300.0,"site":null,"at":null})", r), "");
    EXPECT_EQ(r.tmax, 300);
}

}  // namespace
}  // namespace openrtb
