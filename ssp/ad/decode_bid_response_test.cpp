#include "ssp/ad/decode_bid_response.h"

#include <gtest/gtest.h>

#include <string>

namespace ad {
namespace {

TEST(DecodeBidResponse, ReadsTheKeysTheAuctionUses) {
    BidResponse r;
    const auto ec = DecodeBidResponse(R"({"id":"resp","bidid":"b","cur":"USD","nbr":0,"ext":{"x":1},
        "seatbid":[{"seat":"s1","group":0,"bid":[
            {"id":"bid-1","impid":"1","price":1.5,"adid":"ad","cid":"c","adm":"<div></div>","nurl":"n",
             "burl":"b","lurl":"l","crid":"cr","w":300,"h":250,"adomain":["x.example"]},
            null,
            {"impid":"2","price":3}]}]})",
                                      r);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(r.ID, "resp");
    EXPECT_EQ(r.BidID, "b");
    EXPECT_EQ(r.Cur, "USD");
    ASSERT_EQ(r.SeatBids.size(), 1u);
    const SeatBid& s = r.SeatBids[0];
    EXPECT_EQ(s.Seat, "s1");
    ASSERT_EQ(s.Bids.size(), 3u);
    ASSERT_TRUE(s.Bids[0]);
    EXPECT_EQ(s.Bids[0]->ImpID, "1");
    EXPECT_EQ(s.Bids[0]->Price, 1.5);
    EXPECT_EQ(s.Bids[0]->AdID, "ad");
    EXPECT_EQ(s.Bids[0]->CID, "c");
    EXPECT_EQ(s.Bids[0]->AdM, "<div></div>");
    EXPECT_EQ(s.Bids[0]->NURL, "n");
    EXPECT_EQ(s.Bids[0]->BURL, "b");
    EXPECT_EQ(s.Bids[0]->LURL, "l");
    EXPECT_FALSE(s.Bids[1]);
    ASSERT_TRUE(s.Bids[2]);
    EXPECT_EQ(s.Bids[2]->Price, 3.0);
}

TEST(DecodeBidResponse, KeysMatchWithoutRegardToCase) {
    BidResponse r;
    EXPECT_FALSE(
        DecodeBidResponse(R"({"ID":"x","SeatBid":[{"BID":[{"ImpId":"9","PRICE":2}]}],"Cur":"EUR"})", r));
    EXPECT_EQ(r.ID, "x");
    EXPECT_EQ(r.Cur, "EUR");
    ASSERT_EQ(r.SeatBids.size(), 1u);
    ASSERT_EQ(r.SeatBids[0].Bids.size(), 1u);
    EXPECT_EQ(r.SeatBids[0].Bids[0]->ImpID, "9");
    EXPECT_EQ(r.SeatBids[0].Bids[0]->Price, 2.0);
}

TEST(DecodeBidResponse, WrongTypesAreReportedAndTheRestIsKept) {
    BidResponse r;
    const auto ec = DecodeBidResponse(
        R"({"id":7,"cur":"USD","seatbid":[{"bid":[{"impid":"1","price":"1.5","adid":"a"}]}]})", r);
    EXPECT_TRUE(ec);
    EXPECT_EQ(r.ID, "");
    EXPECT_EQ(r.Cur, "USD");
    ASSERT_EQ(r.SeatBids.size(), 1u);
    ASSERT_EQ(r.SeatBids[0].Bids.size(), 1u);
    EXPECT_EQ(r.SeatBids[0].Bids[0]->ImpID, "1");
    EXPECT_EQ(r.SeatBids[0].Bids[0]->Price, 0.0);
    EXPECT_EQ(r.SeatBids[0].Bids[0]->AdID, "a");
}

TEST(DecodeBidResponse, TextThatIsNotJsonFillsNothing) {
    for (const char* body : {"<html>oops</html>", "{\"id\":\"x\"", "{\"id\":\"x\"} trailing", ""}) {
        BidResponse r;
        EXPECT_TRUE(DecodeBidResponse(body, r)) << body;
        EXPECT_EQ(r.ID, "") << body;
    }
    BidResponse r;
    EXPECT_TRUE(DecodeBidResponse("[1,2]", r));
    EXPECT_FALSE(DecodeBidResponse("null", r));
    EXPECT_FALSE(DecodeBidResponse(R"({"seatbid":null})", r));
    EXPECT_TRUE(r.SeatBids.empty());
}

}  // namespace
}  // namespace ad
