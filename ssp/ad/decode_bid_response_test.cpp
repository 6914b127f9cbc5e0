/*
 * Pins down the decoder in two ways. The first tests spell out the expected fields for small
 * answers: which keys are read, how their case is treated, and what null, wrong types, repeated
 * members and broken text do. The last one builds a large set of bodies, from handwritten ones to
 * stored answers and cut-off text, and requires the decoder to agree with the reference reader on
 * both error and contents.
 */
#include "ssp/ad/decode_bid_response.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "ssp/ad/decode_bid_response_reference.h"

namespace ad {
namespace {

// Unknown keys stand at all three depths and must raise no error. The bid's own "id" must not
// overwrite the answer's "resp".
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
    // The null between the two bids keeps its place, so the second real bid is at index 2.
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
    // The number 7 is not turned into text, and below the string "1.5" is not turned into a price,
    // so both fields keep their defaults while their neighbours are filled.
    EXPECT_EQ(r.ID, "");
    EXPECT_EQ(r.Cur, "USD");
    ASSERT_EQ(r.SeatBids.size(), 1u);
    ASSERT_EQ(r.SeatBids[0].Bids.size(), 1u);
    EXPECT_EQ(r.SeatBids[0].Bids[0]->ImpID, "1");
    EXPECT_EQ(r.SeatBids[0].Bids[0]->Price, 0.0);
    EXPECT_EQ(r.SeatBids[0].Bids[0]->AdID, "a");
}

TEST(DecodeBidResponse, TextThatIsNotJsonFillsNothing) {
    // No JSON at all, an object cut before its end, a complete object with text after it, and no
    // bytes. In the second and third the "id" is read before the error shows, so an empty ID
    // proves that the partial result was dropped.
    for (const char* body : {"<html>oops</html>", "{\"id\":\"x\"", "{\"id\":\"x\"} trailing", ""}) {
        BidResponse r;
        EXPECT_TRUE(DecodeBidResponse(body, r)) << body;
        EXPECT_EQ(r.ID, "") << body;
    }
    BidResponse r;
    // Well-formed JSON of the wrong type is an error, while a null document is not.
    EXPECT_TRUE(DecodeBidResponse("[1,2]", r));
    EXPECT_FALSE(DecodeBidResponse("null", r));
    EXPECT_FALSE(DecodeBidResponse(R"({"seatbid":null})", r));
    EXPECT_TRUE(r.SeatBids.empty());
}

TEST(DecodeBidResponse, ALaterMemberFillingTheSameFieldStays) {
    BidResponse r;
    EXPECT_FALSE(DecodeBidResponse(R"({"id":"a","ID":"b","cur":"x","cur":"y"})", r));
    EXPECT_EQ(r.ID, "b");
    EXPECT_EQ(r.Cur, "y");

    // The decoder starts from what the response already holds, so it is emptied between the cases.
    r = {};
    // The first list adds a seat; the null that follows under the same key empties the list again.
    EXPECT_FALSE(DecodeBidResponse(R"({"seatbid":[{"bid":[{"price":1}]}],"seatbid":null})", r));
    EXPECT_TRUE(r.SeatBids.empty());

    r = {};  // a wrong type later on is reported and leaves the earlier value
    EXPECT_TRUE(DecodeBidResponse(R"({"cur":"x","cur":7})", r));
    EXPECT_EQ(r.Cur, "x");
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The handwritten bodies repeat no key within an object, since the reference reader is a match
// only for such answers.
TEST(DecodeBidResponse, SameAsWalkingTheParsedTree) {
    std::vector<std::string> bodies = {
        R"({"id":"r","seatbid":[{"seat":"s","bid":[{"impid":"1","price":2.5,"adm":"<b>\u00e9\"</b>"}]}]})",
        R"({"Id":"r","SEATBID":[{"Bid":[{"ImpID":"1","Price":-3,"NURL":"n"}],"Seat":"x"}],"BidId":"b"})",
        R"({"seatbid":[1,null,{"bid":"x"},{"bid":[null,2,[3],{"price":{"a":1},"adid":["x"]}]}]})",
        R"({"seatbid":{"bid":[]},"id":[1,{"id":2}],"cur":true,"ext":{"seatbid":[{"bid":[{"price":9}]}]}})",
        R"({"seatbid":[{"bid":[{"price":18446744073709551615,"impid":null,"lurl":"l"}]},{"seat":null}]})",
        R"({"seatbid":[{"bid":[{"price":1e400}]}]})",
        "[]", "7", "\"x\"", "null", "{}", "{\"seatbid\":null}", " {\"id\" : \"sp\" } ", "",
        std::string("{\"adm\":\"\xff\xfe\",\"id\":\"\xc3\"}"),
        std::string(40, '[') + std::string(40, ']'),
    };
    // One value of each kind in each place, alone in its answer: each wrong type
    // must be the one reported.
    for (const char* v : {"1", "true", "\"t\"", "null", "[1]", "{\"a\":[]}", "[]", "{}"}) {
        // Eight values in ten shapes make 80 bodies. The last shape is the value alone, as the
        // whole document, and the one before it puts the value under an unknown key, where no type
        // is wrong.
        for (const char* shape : {R"({"id":%})", R"({"seatbid":%})", R"({"seatbid":[%]})", R"({"seatbid":[{"seat":%}]})",
                                  R"({"seatbid":[{"bid":%}]})", R"({"seatbid":[{"bid":[%]}]})",
                                  R"({"seatbid":[{"bid":[{"price":%}]}]})", R"({"seatbid":[{"bid":[{"lurl":%}]}]})",
                                  R"({"other":%,"id":"x"})", "%"}) {
            std::string body = shape;
            body.replace(body.find('%'), 1, v);
            bodies.push_back(body);
        }
    }
    const std::filesystem::path answers = std::filesystem::path(ORVANE_REALWORLD_DIR) / "openrtb" / "responses";
    std::size_t files = 0;
    // A missing folder makes the iterator throw, and an empty one is caught by the count below, so
    // the test cannot pass without having read any stored answer.
    for (const auto& entry : std::filesystem::directory_iterator(answers)) {
        bodies.push_back(ReadFile(entry.path()));
        ++files;
    }
    EXPECT_GT(files, 0u);
    // Every cut of a full answer: text that is not one JSON value fills nothing.
    const std::string full = bodies.front();
    // Goes from the empty text to the one lacking only its last brace. The body was copied out
    // first because push_back may move the vector's strings.
    for (std::size_t n = 0; n < full.size(); ++n) {
        bodies.push_back(full.substr(0, n));
    }
    for (const auto& body : bodies) {
        // Fresh for each body, as fields absent from an answer would otherwise keep the values of
        // the one before.
        BidResponse streamed, walked;
        const auto ec = DecodeBidResponse(body, streamed);
        const auto expected = reference::TreeReader().Read(body, walked);
        EXPECT_EQ(ec, expected) << body;
        EXPECT_EQ(reference::Flat(streamed), reference::Flat(walked)) << body;
    }
}

}  // namespace
}  // namespace ad
