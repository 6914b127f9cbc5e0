/*
 * Checks the option parser on accepted and refused arguments, and the response builder on its
 * exact output and its fallback for text that is not JSON.
 */
#include "tools/mock-dsp/mock_dsp_options.h"

#include <gtest/gtest.h>

namespace mockdsp {
namespace {

TEST(MockDspOptions, Parse) {
    auto p =
        ParseOptions({"--port", "8080", "--price", "2.25", "--delay-ms", "500", "--no-bid", "--adm", "<b>"});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.port, 8080);
    EXPECT_EQ(p.options.price, 2.25);
    EXPECT_EQ(p.options.delay.count(), 500);
    EXPECT_TRUE(p.options.no_bid);
    EXPECT_EQ(p.options.adm, "<b>");
    // One case per way to fail: a port above 65535, a negative delay, an option without its value,
    // and an unknown option that has one.
    for (const std::vector<std::string>& bad :
         {std::vector<std::string>{"--port", "70000"}, {"--delay-ms", "-1"}, {"--price"}, {"--what", "1"}}) {
        EXPECT_NE(ParseOptions(bad).error, "") << bad[0];
    }
    EXPECT_TRUE(ParseOptions({"-h"}).help);
}

// Compares the whole text, so key order, the price 2 written without decimals and the escaping of
// angle brackets in the markup are all pinned; a change to any of them fails here.
TEST(MockDspOptions, OneBidPerImpression) {
    Options o;
    o.price = 2;
    EXPECT_EQ(
        BidResponseFor(R"({"id":"req","imp":[{"id":"a"},{"id":"b"}]})", o),
        R"({"id":"req","seatbid":[{"seat":"mock","bid":[)"
        R"({"id":"1","impid":"a","price":2,"adid":"mock-ad-1","cid":"mock-campaign",)"
        R"("adm":"\u003cdiv\u003eMock ad\u003c/div\u003e","nurl":"http://127.0.0.1/win?price=${AUCTION_PRICE}",)"
        R"("burl":"http://127.0.0.1/bill?price=${AUCTION_PRICE}"},)"
        R"({"id":"2","impid":"b","price":2,"adid":"mock-ad-2","cid":"mock-campaign",)"
        R"("adm":"\u003cdiv\u003eMock ad\u003c/div\u003e","nurl":"http://127.0.0.1/win?price=${AUCTION_PRICE}",)"
        R"("burl":"http://127.0.0.1/bill?price=${AUCTION_PRICE}"}]}],"cur":"USD"})");
    EXPECT_NE(BidResponseFor("not json", o).find(R"("impid":"1")"), std::string::npos);
}

}  // namespace
}  // namespace mockdsp
