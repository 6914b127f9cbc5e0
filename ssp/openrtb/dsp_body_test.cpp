/*
 * Checks how the JSON text of a bid request is rewritten for a DSP: members move between ext and
 * their own places, a few top-level values are replaced, and the exchange's supply chain is put
 * in. The first three tests compare text, so member order and number spelling count; the last
 * compares parsed values, where member order does not. The DspBody tests split the upstream text
 * with Members, then pass those spans to DspBody together with a DspEdits.
 */
#include "ssp/openrtb/dsp_body.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

namespace openrtb {
namespace {

namespace json = boost::json;

// When a name is present in both places, the copy already at the destination wins and the other is
// dropped: gdpr 0 outside and 1 in ext gives 1 for k25 and 0 for k26. An ext emptied by a move
// disappears, while one that arrived empty is kept.
TEST(ToLayout, MovesBetweenExtAndTheirOwnPlaces) {
    const struct {
        const char* name;
        std::string in;
        Layout to;
        // Compared as text, so it also fixes where a moved member lands: after the members already
        // in the target object.
        std::string out;
    } cases[] = {
        {"2.5 into ext", R"({"coppa":0,"gdpr":1,"us_privacy":"1YNN"})", Layout::k25,
         R"({"coppa":0,"ext":{"gdpr":1,"us_privacy":"1YNN"}})"},
        {"2.5 into an existing ext, after its members", R"({"gdpr":1,"ext":{"gpp":"DBA"}})", Layout::k25,
         R"({"ext":{"gpp":"DBA","gdpr":1}})"},
        {"2.5 already there", R"({"ext":{"gdpr":1},"coppa":1})", Layout::k25, R"({"ext":{"gdpr":1},"coppa":1})"},
        {"2.5 both places: the ext one stays", R"({"gdpr":0,"ext":{"gdpr":1}})", Layout::k25,
         R"({"ext":{"gdpr":1}})"},
        {"2.6 out of ext, ext left empty goes", R"({"ext":{"gdpr":1,"us_privacy":"1YNN"},"coppa":1})", Layout::k26,
         R"({"coppa":1,"gdpr":1,"us_privacy":"1YNN"})"},
        {"2.6 out of ext, other ext members stay", R"({"ext":{"gdpr":1,"gpp_sid":[2]}})", Layout::k26,
         R"({"ext":{"gpp_sid":[2]},"gdpr":1})"},
        {"2.6 both places: the own one stays", R"({"gdpr":0,"ext":{"gdpr":1}})", Layout::k26, R"({"gdpr":0})"},
        {"2.6 already there", R"({"gdpr":1, "ext":{}})", Layout::k26, R"({"gdpr":1, "ext":{}})"},
        {"nothing to move keeps the bytes", R"({ "coppa" : 1 })", Layout::k25, R"({ "coppa" : 1 })"},
        {"not an object", "null", Layout::k26, "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case moves the same two names; coppa, gpp and gpp_sid are not in the list, so they
        // stay where they came.
        EXPECT_EQ(ToLayout(c.in, {"gdpr", "us_privacy"}, c.to), c.out);
    }
}

TEST(DspBody, ChangesOnlyWhatTheDspEntrySays) {
    // The spellings 0.50 and 2.0 would be lost if numbers were parsed and printed again, so they
    // show that imp is copied as text. Consent starts in its own place while gdpr, eids and schain
    // start in ext, so both layouts have something to move.
    const std::string upstream =
        R"({"id":"up-1","imp":[{"id":"1","bidfloor":0.50,"ext":{"x":{"y":[1,2.0]}}}],"tmax":300,"at":2,)"
        R"("cur":["EUR"],"source":{"tid":"t-1","ext":{"schain":{"ver":"1.0","complete":1,"nodes":[]}}},)"
        R"("regs":{"ext":{"gdpr":1}},"user":{"id":"u","consent":"CO","ext":{"eids":[{"source":"s"}]}},)"
        R"("dooh":{"id":"d"},"cattax":2})";
    const std::vector<std::string> usd = {"USD"};
    DspEdits e;
    e.request_id = "11111111-2222-4333-8444-555555555555";
    e.tmax = 250;
    e.at = 1;
    // The edits hold a pointer here, so the vector must outlive the DspBody calls that use it.
    e.cur = &usd;
    e.layout = Layout::k25;
    // These are views into upstream, and the same list serves both calls below.
    const auto top = Members(upstream);
    // Replaced members keep their position: tmax goes from 300 to 250, at from 2 to 1, cur from
    // EUR to USD. For k25 only consent moves, to the end of user.ext after eids.
    EXPECT_EQ(DspBody(top, e),
              R"({"id":"11111111-2222-4333-8444-555555555555","imp":[{"id":"1","bidfloor":0.50,"ext":{"x":{"y":[1,2.0]}}}],)"
              R"("tmax":250,"at":1,"cur":["USD"],)"
              R"("source":{"tid":"t-1","ext":{"schain":{"ver":"1.0","complete":1,"nodes":[]}}},)"
              R"("regs":{"ext":{"gdpr":1}},"user":{"id":"u","ext":{"eids":[{"source":"s"}],"consent":"CO"}},)"
              R"("dooh":{"id":"d"},"cattax":2})");
    e.layout = Layout::k26;
    // An at of 0 and a null cur leave the upstream's values alone, so 2 and EUR are back below,
    // while the id and tmax edits still apply.
    e.at = 0;
    e.cur = nullptr;
    // For k26 schain, gdpr and eids leave ext, the ext objects they emptied are gone, and consent
    // is already in place.
    EXPECT_EQ(DspBody(top, e),
              R"({"id":"11111111-2222-4333-8444-555555555555","imp":[{"id":"1","bidfloor":0.50,"ext":{"x":{"y":[1,2.0]}}}],)"
              R"("tmax":250,"at":2,"cur":["EUR"],)"
              R"("source":{"tid":"t-1","schain":{"ver":"1.0","complete":1,"nodes":[]}},)"
              R"("regs":{"gdpr":1},"user":{"id":"u","consent":"CO","eids":[{"source":"s"}]},)"
              R"("dooh":{"id":"d"},"cattax":2})");
}

TEST(DspBody, AddsWhatTheUpstreamLeftOutAndWritesRepeatedKeysOnce) {
    const std::vector<std::string> cur = {"USD", "EUR"};
    DspEdits e;
    e.request_id = "r";
    e.tmax = 70;
    e.at = 2;
    e.cur = &cur;
    // id and tmax come twice, at and cur not at all, and imp stands before id to show that the
    // upstream's order is kept.
    const std::string upstream = R"({"imp":[{"id":"1"}],"id":"a","id":"b","tmax":1,"tmax":2})";
    const std::string body = DspBody(Members(upstream), e);
    EXPECT_EQ(body, R"({"imp":[{"id":"1"}],"id":"r","tmax":70,"at":2,"cur":["USD","EUR"]})");
    // Boost.JSON accepts repeated keys, so this proves only the syntax; the comparison above
    // proves that the repeats are gone.
    EXPECT_NO_THROW(json::parse(body));
}

TEST(DspBody, PutsTheExchangesSupplyChainInTheVersionsPlace) {
    const std::string chain = R"({"complete":1,"nodes":[{"asi":"ssp.example","sid":"1","rid":"r","hp":1}],"ver":"1.0"})";
    const struct {
        const char* name;
        std::string source;  // the upstream's "source" member; empty: none
        Layout layout;
        std::string out;  // the DSP's "source"
    } cases[] = {
        {"2.5, no source", "", Layout::k25, R"({"ext":{"schain":)" + chain + "}}"},
        {"2.6, no source", "", Layout::k26, R"({"schain":)" + chain + "}"},
        {"2.5 replaces the upstream's chain in ext, other members kept",
         R"({"tid":"t","ext":{"schain":{"nodes":[]},"k":1}})", Layout::k25,
         R"({"tid":"t","ext":{"schain":)" + chain + R"(,"k":1}})"},
        {"2.5 moves a 2.6 chain out of its own place", R"({"tid":"t","schain":{"nodes":[]}})", Layout::k25,
         R"({"tid":"t","ext":{"schain":)" + chain + "}}"},
        {"2.6 takes it out of ext", R"({"ext":{"schain":{"nodes":[]}},"tid":"t"})", Layout::k26,
         R"({"tid":"t","schain":)" + chain + "}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty source leaves the member out altogether, so DspBody has to add it.
        const std::string upstream =
            R"({"id":"a","imp":[{"id":"1"}])" + (c.source.empty() ? "" : R"(,"source":)" + c.source) + "}";
        DspEdits e;
        e.request_id = "r";
        e.tmax = 70;
        e.layout = c.layout;
        e.schain = chain;
        // A body without a source makes at throw, which fails the case.
        const json::value body = json::parse(DspBody(Members(upstream), e));
        EXPECT_EQ(body.at("source"), json::parse(c.out));
        if (!c.source.empty()) {
            // The chain is found in ext and in its own place alike; the sources given here all
            // hold the same one.
            EXPECT_EQ(SupplyChainOf(c.source), R"({"nodes":[]})");
        }
    }
    EXPECT_EQ(SupplyChainOf(R"({"tid":"t"})"), "");
}

}  // namespace
}  // namespace openrtb
