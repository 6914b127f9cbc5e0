/*
 * Checks FindBid's counting on an answer with odd entries, and BidResponseBody by comparing its
 * whole output, so that member order, escaping and commas are pinned as well. A last table looks
 * only at the currency choice. The winners come from Winner, which leaves Imp for each test to
 * set.
 */
#include "ssp/openrtb/bid_answer.h"

#include <gtest/gtest.h>

namespace openrtb {
namespace {

// The markup and links hold '<', '>' and '&' so that the expected text shows them escaped. AdID is
// set to show up where a bid has no "adid" of its own.
customapi::CustomResponse Winner(std::int64_t bidder, std::string seat, std::uint32_t ordinal, double price,
                                 std::string cur = "USD") {
    customapi::CustomResponse w;
    w.Bidderid = bidder;
    w.Seat = std::move(seat);
    w.BidOrdinal = ordinal;
    w.Price = price;
    w.Currency = std::move(cur);
    w.Adm = "<div>ad</div>";
    w.NURL = "https://ssp/win_notice?x=1&y=2";
    w.BURL = "https://ssp/billing_notice?x=1";
    w.AdID = "from-auction";
    return w;
}

TEST(FindBid, CountsBidObjectsAsTheDecoderReadsThem) {
    // The null and the "x" take no number, and "SeatBid" and "BID" match in any case, so a, b, c
    // and d are bids 0 to 3.
    const std::string answer =
        R"({"id":"r","SeatBid":[{"bid":[{"id":"a"},null,{"id":"b"}]},"x",{"BID":[{"id":"c"}]}],"seatbid":[{"bid":[{"id":"d"}]}]})";
    EXPECT_EQ(FindBid(answer, 0), R"({"id":"a"})");
    EXPECT_EQ(FindBid(answer, 1), R"({"id":"b"})");
    EXPECT_EQ(FindBid(answer, 2), R"({"id":"c"})");
    EXPECT_EQ(FindBid(answer, 3), R"({"id":"d"})");
    EXPECT_EQ(FindBid(answer, 4), "");
    EXPECT_EQ(FindBid("not json", 0), "");
}

TEST(BidResponseBody, OneSeatbidPerDspSeatWithTheBidsMembersPassedOn) {
    // Bidder 7's first bid has every passed-on member except "adid" and "cid", and a "lurl" that
    // must vanish. Its second has no id, and bidder 9 brings its own "adid".
    const std::map<std::int64_t, std::string> answers = {
        {7, R"({"id":"r7","seatbid":[{"seat":"s1","bid":[{"id":"b-1","impid":"1","price":1,"crid":"cr",)"
            R"("adomain":["a.example"],"cat":["IAB1"],"attr":[1],"w":300,"h":250,"mtype":1,"dealid":"d",)"
            R"("ext":{"k":[1.50]},"lurl":"not passed"},{"impid":"2","price":2}]}]})"},
        {9, R"({"id":"r9","seatbid":[{"seat":"s1","bid":[{"impid":"3","price":3,"adid":"own"}]}]})"},
    };
    std::map<std::string, customapi::CustomResponse> winners = {
        {"1", Winner(7, "s1", 0, 1.0)}, {"2", Winner(7, "s1", 1, 2.5)}, {"3", Winner(9, "s1", 0, 3.0)}};
    for (auto& [imp, w] : winners) {
        w.Imp = imp;
    }
    // Prices come from the winners: the second bid says 2 in its answer but 2.5 here. "EUR" goes
    // unused because the winners agree on USD.
    EXPECT_EQ(BidResponseBody("up-1", winners, answers, "EUR"),
              R"({"id":"up-1","seatbid":[{"bid":[)"
              R"({"id":"b-1","impid":"1","price":1,"adm":"\u003cdiv\u003ead\u003c/div\u003e",)"
              R"("nurl":"https://ssp/win_notice?x=1\u0026y=2","burl":"https://ssp/billing_notice?x=1",)"
              R"("adid":"from-auction","crid":"cr","adomain":["a.example"],"cat":["IAB1"],"attr":[1],"w":300,"h":250,)"
              R"("mtype":1,"dealid":"d","ext":{"k":[1.50]}},)"
              R"({"id":"2","impid":"2","price":2.5,"adm":"\u003cdiv\u003ead\u003c/div\u003e",)"
              R"("nurl":"https://ssp/win_notice?x=1\u0026y=2","burl":"https://ssp/billing_notice?x=1",)"
              R"("adid":"from-auction"}],"seat":"s1"},)"
              R"({"bid":[{"id":"3","impid":"3","price":3,"adm":"\u003cdiv\u003ead\u003c/div\u003e",)"
              R"("nurl":"https://ssp/win_notice?x=1\u0026y=2","burl":"https://ssp/billing_notice?x=1",)"
              R"("adid":"own"}],"seat":"s1"}],"cur":"USD"})");
}

TEST(BidResponseBody, CurrencyIsTheBidsWhenTheyAgreeElseTheExchanges) {
    const std::map<std::int64_t, std::string> none;
    const struct {
        std::vector<std::string> curs;
        std::string cur;
    } cases[] = {
        {{"EUR", "EUR"}, "EUR"},
        {{"", "USD"}, "USD"},  // no cur is USD
        {{"EUR", "USD"}, "GBP"},
        {{"", "EUR"}, "GBP"},
    };
    for (const auto& c : cases) {
        std::map<std::string, customapi::CustomResponse> winners;
        for (std::size_t i = 0; i < c.curs.size(); ++i) {
            // Bidder and seat are the same throughout and there are no answers, so only the
            // currencies differ between cases.
            winners.emplace(std::to_string(i), Winner(1, "", 0, 1, c.curs[i])).first->second.Imp = std::to_string(i);
        }
        const std::string body = BidResponseBody("r", winners, none, "GBP");
        // The closing brace in the pattern requires "cur" to be the last member of the body.
        EXPECT_NE(body.find(R"("cur":")" + c.cur + "\"}"), std::string::npos) << body;
    }
}

}  // namespace
}  // namespace openrtb
