// The privacy signals' places, the supply chain and the member merging under them.

#include "ssp/request25/privacy.h"

#include <gtest/gtest.h>

#include "ssp/customapi/decode.h"
#include "ssp/request25/form.h"
#include "ssp/request25/json_members.h"
#include "ssp/request25/serialize.h"
#include "ssp/request25/supply_chain.h"

namespace request25 {
namespace {

// Runs the same two additions against different starting texts. The first three rows hold no
// object, so a new one is started. "{ }" keeps its inner space, while the space after the last
// row's closing brace is dropped even though nothing is added there.
TEST(WithMembers, AddsOnlyWhatIsMissing) {
    struct Case {
        std::string_view object;
        std::string want;
    };
    // us_privacy carries its own quotes, because a member's value is JSON text and is inserted
    // unchanged.
    const std::vector<JsonMember> add = {{"gdpr", "1"}, {"us_privacy", "\"1YNN\""}};
    const Case cases[] = {
        {"", R"({"gdpr":1,"us_privacy":"1YNN"})"},
        {"null", R"({"gdpr":1,"us_privacy":"1YNN"})"},
        {"\"text\"", R"({"gdpr":1,"us_privacy":"1YNN"})"},
        {"{}", R"({"gdpr":1,"us_privacy":"1YNN"})"},
        {"{ }", R"({ "gdpr":1,"us_privacy":"1YNN"})"},
        {R"({"gpp":"DBAA","gpp_sid":[7]})", R"({"gpp":"DBAA","gpp_sid":[7],"gdpr":1,"us_privacy":"1YNN"})"},
        {R"({"gdpr":0})", R"({"gdpr":0,"us_privacy":"1YNN"})"},  // the publisher's own value stays
        {R"({"us_privacy":"1---","gdpr":1} )", R"({"us_privacy":"1---","gdpr":1})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WithMembers(c.object, add), c.want) << c.object;
    }
}

// Takes one ad request through the steps for a single bidder and returns the text sent. ver picks
// the layout for the privacy signals and the supply chain alike. SetDspFields is not called, which
// is why the expected texts show "at":0 and no tmax.
std::string BodyFor(std::string_view ad_request, std::string_view ver, std::string_view chain = {}) {
    auto req = customapi::DecodeRequest(ad_request);
    EXPECT_TRUE(req.has_value());
    BidRequest br = FormCommonObjects(*req);
    // Has to follow FormCommonObjects, which fills the br.Privacy that is read here, and precede
    // Serialize, which writes whatever was placed last.
    PlacePrivacy(br, LayoutFor(ver));
    PlaceSupplyChain(br, chain, LayoutFor(ver));
    return Serialize(br).value();
}

// Where each signal goes for each version: the bid request's regs and user as sent.
TEST(PlacePrivacy, EachLayoutPutsTheSignalsInItsPlaces) {
    struct Case {
        std::string_view name;
        std::string_view regs_user;  // the ad request's "regs" and "user" members
        std::string_view ver;
        std::string_view want;  // the bid request from "user" on
    };
    // In the 2.5 row with publisher members, ccpa is 1YNN but regs.ext already has us_privacy
    // 1YYN, so that value stays and only gdpr is appended, behind the existing members. user.ext
    // keeps CP0 in the same way while user.consent is still CP1. With gdpr 0 the regs object
    // itself remains and is sent as {}.
    const Case cases[] = {
        {"gdpr only, 2.5", R"("regs":{"gdpr":1})", "2.5", R"("at":0,"regs":{"ext":{"gdpr":1}}})"},
        {"gdpr only, 2.6", R"("regs":{"gdpr":1})", "2.6", R"("at":0,"regs":{"gdpr":1}})"},
        {"all signals, 2.5", R"("regs":{"coppa":1,"gdpr":1,"ccpa":"1YNN"},"user":{"id":"u","consent":"CP1"})", "2.5",
         R"("user":{"id":"u","consent":"CP1","ext":{"consent":"CP1"}},"at":0,)"
         R"("regs":{"coppa":1,"ext":{"gdpr":1,"us_privacy":"1YNN"}}})"},
        {"all signals, 2.6", R"("regs":{"coppa":1,"gdpr":1,"ccpa":"1YNN"},"user":{"id":"u","consent":"CP1"})", "2.6",
         R"("user":{"id":"u","consent":"CP1"},"at":0,"regs":{"coppa":1,"gdpr":1,"us_privacy":"1YNN"}})"},
        {"other versions read 2.5", R"("regs":{"ccpa":"1YNN"})", "2.4", R"("at":0,"regs":{"ext":{"us_privacy":"1YNN"}}})"},
        {"publisher's ext members kept, 2.5",
         R"("regs":{"gdpr":1,"ccpa":"1YNN","ext":{"gpp":"DBA","gpp_sid":[7],"us_privacy":"1YYN"}},)"
         R"("user":{"consent":"CP1","ext":{"eids":[],"consent":"CP0"}})",
         "2.5",
         R"("user":{"consent":"CP1","ext":{"eids":[],"consent":"CP0"}},"at":0,)"
         R"("regs":{"ext":{"gpp":"DBA","gpp_sid":[7],"us_privacy":"1YYN","gdpr":1}}})"},
        {"publisher's ext members kept, 2.6", R"("regs":{"gdpr":1,"ext":{"gpp":"DBA"}},"user":{"ext":{"eids":[]}})",
         "2.6", R"("user":{"ext":{"eids":[]}},"at":0,"regs":{"gdpr":1,"ext":{"gpp":"DBA"}}})"},
        {"gdpr 0 is not sent", R"("regs":{"gdpr":0})", "2.5", R"("at":0,"regs":{}})"},
    };
    for (const Case& c : cases) {
        // regs_user is a bare run of members placed after a comma, so a row must not leave it
        // empty.
        const std::string request = std::string(R"({"id":"r","tmax":100,"imp":[{"id":"1"}],)") +
                                    std::string(c.regs_user) + "}";
        const std::string got = BodyFor(request, c.ver);
        // The text before user is the same for every row, so it is checked and cut off, which
        // keeps the expected texts short.
        const std::string prefix = R"({"id":"r","imp":[{"id":"1","metric":[]}],)";
        // This has to end the test on a mismatch, because substr below throws when the body is
        // shorter than the prefix.
        ASSERT_EQ(got.substr(0, prefix.size()), prefix) << c.name;
        EXPECT_EQ(got.substr(prefix.size()), c.want) << c.name;
    }
}

// Shows how complete is decided. With no usable chain it follows the publisher flag; an existing
// chain keeps its own value, so the two-node row stays at 0 although the flag is true. An object
// without nodes counts as no chain.
TEST(AppendSupplyChainNode, StartsOrExtendsTheChain) {
    const SupplyChainNode ours{"ssp.example", "1001", "req-1"};
    const std::string node = R"({"asi":"ssp.example","sid":"1001","rid":"req-1","hp":1})";
    struct Case {
        std::string_view name;
        std::string_view chain;
        bool publisher;
        std::string want;
    };
    const Case cases[] = {
        {"none, publisher", "", true, R"({"complete":1,"nodes":[)" + node + R"(],"ver":"1.0"})"},
        {"none, intermediary", "", false, R"({"complete":0,"nodes":[)" + node + R"(],"ver":"1.0"})"},
        {"two nodes, incomplete",
         R"({"ver":"1.0","complete":0,"nodes":[{"asi":"a.example","sid":"1","hp":1},{"asi":"b.example","sid":"2","hp":1}]})",
         true,
         R"({"complete":0,"nodes":[{"asi":"a.example","sid":"1","hp":1},{"asi":"b.example","sid":"2","hp":1},)" + node +
             R"(],"ver":"1.0"})"},
        {"complete kept", R"({"complete":1,"nodes":[{"asi":"a.example","sid":"1","hp":1,"ext":{"x":"<"}}]})", false,
         R"({"complete":1,"nodes":[{"asi":"a.example","sid":"1","hp":1,"ext":{"x":"\u003c"}},)" + node +
             R"(],"ver":"1.0"})"},
        {"not a chain", R"({"complete":1})", true, R"({"complete":1,"nodes":[)" + node + R"(],"ver":"1.0"})"},
        {"not JSON", "{", false, R"({"complete":0,"nodes":[)" + node + R"(],"ver":"1.0"})"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AppendSupplyChainNode(c.chain, ours, c.publisher), c.want) << c.name;
    }
}

// The same chain text goes to source.ext.schain for 2.5 and to source.schain for 2.6.
TEST(PlaceSupplyChain, SourceExtFor25AndSourceFor26) {
    const std::string_view request = R"({"id":"r","tmax":100,"imp":[{"id":"1"}]})";
    const std::string_view chain = R"({"complete":1,"nodes":[],"ver":"1.0"})";
    // The fragment starts at the source key, so a chain put in the other layout's place would not
    // match.
    EXPECT_NE(BodyFor(request, "2.5", chain).find(R"("source":{"ext":{"schain":{"complete":1,"nodes":[],"ver":"1.0"}}})"),
              std::string::npos);
    EXPECT_NE(BodyFor(request, "2.6", chain).find(R"("source":{"schain":{"complete":1,"nodes":[],"ver":"1.0"}})"),
              std::string::npos);
    // Without a chain there must be no source at all, not even an empty object.
    EXPECT_EQ(BodyFor(request, "2.5").find("source"), std::string::npos);
}

}  // namespace
}  // namespace request25
