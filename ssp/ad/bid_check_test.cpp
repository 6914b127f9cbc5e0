// Valid bids only: the checks one by one, and the auction over them.

#include "ssp/ad/bid_check.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ssp/ad/auction.h"
#include "ssp/customapi/decode.h"

namespace ad {
namespace {

const LinkSettings kSite{"ads.example", 8979, "link-secret"};
const PriceKeys kKeys{"auction-key13", "openrtb-key13"};

// Two entries give direct, inverse and crossed rates: 1 GBP is 1 / 0.5 = 2 EUR, and so 2.50 USD.
// JPY is left out so that a case can meet a missing rate.
std::shared_ptr<const currency::Rates> Rates() {
    // One USD buys 0.8 EUR, so one EUR is worth 1.25 USD; GBP has a rate to EUR only.
    return currency::LoadRates(R"({"conversions":{"USD":{"EUR":0.8},"EUR":{"GBP":0.5}}})").rates;
}

// Impression 1: floor 1.00 USD; 2: floor 2.00 EUR (2.50 USD); 3: none given (the
// account's 0.40); 4: a private auction with deal "d" at 3.00.
AuctionTerms Terms() {
    // Impression 4's own bidfloor of 9 lies far above its deal's 3.00, so a valid bid of 3.00
    // shows that the impression's floor plays no part in a private auction.
    const auto req = customapi::DecodeRequest(R"({"id":"r","tmax":100,"imp":[
        {"id":"1","bidfloor":1.0},
        {"id":"2","bidfloor":2.0,"bidfloorcur":"EUR"},
        {"id":"3"},
        {"id":"4","bidfloor":9,"pmp":{"private_auction":1,"deals":[{"id":"d","bidfloor":3.0}]}}]})");
    EXPECT_TRUE(req.has_value());
    // The account floor of 0.40 is offered to all four impressions, but only impression 3 takes
    // it, since the others state a floor above 0.
    return TermsFor(*req, 0.40, "USD", Rates());
}

// The loss URL holds both macros, so the link of a losing bid shows which reason code and which
// price were put in.
Bid MakeBid(std::string imp, double price, std::string deal = "") {
    Bid b;
    b.ImpID = std::move(imp);
    b.Price = price;
    b.DealID = std::move(deal);
    b.LURL = "https://dsp.example/loss?r=${AUCTION_LOSS}&p=${AUCTION_PRICE}";
    return b;
}

TEST(TermsFor, FloorsInTheExchangeCurrency) {
    const AuctionTerms t = Terms();
    EXPECT_DOUBLE_EQ(t.imps.at("1").floor, 1.0);
    EXPECT_DOUBLE_EQ(t.imps.at("2").floor, 2.5);
    EXPECT_DOUBLE_EQ(t.imps.at("3").floor, 0.40);
    EXPECT_TRUE(t.imps.at("4").private_auction);
    EXPECT_DOUBLE_EQ(t.imps.at("4").deals.at("d"), 3.0);
}

TEST(CheckBid, EachRule) {
    const AuctionTerms terms = Terms();
    struct Case {
        std::string_view name;
        Bid bid;
        std::string_view cur;
        std::vector<std::string> allowed;
        std::optional<BidRejection> want;
        double price;  // in USD when valid
    };
    // Prices 0 and -2 also lie under impression 1's floor of 1.00, yet expect kPrice, since
    // CheckBid looks at the raw price before any floor. The highest price is inclusive and applies
    // after conversion: EUR 800 * 1.25 = 1000 passes, while EUR 801 gives 1001.25 and does not.
    const Case cases[] = {
        {"at the floor", MakeBid("1", 1.0), "", {}, std::nullopt, 1.0},
        {"below the floor", MakeBid("1", 0.99), "USD", {}, BidRejection::kBelowFloor, 0},
        {"price 0", MakeBid("1", 0), "USD", {}, BidRejection::kPrice, 0},
        {"negative", MakeBid("1", -2), "USD", {}, BidRejection::kPrice, 0},
        {"unknown impression", MakeBid("9", 5), "USD", {}, BidRejection::kImpression, 0},
        {"currency the entry does not allow", MakeBid("1", 5), "EUR", {"USD"}, BidRejection::kCurrency, 0},
        {"absent cur is USD", MakeBid("1", 5), "", {"USD"}, std::nullopt, 5},
        {"absent cur when only EUR is allowed", MakeBid("1", 5), "", {"EUR"}, BidRejection::kCurrency, 0},
        {"a currency without a rate", MakeBid("1", 5), "JPY", {}, BidRejection::kRate, 0},
        {"EUR converted", MakeBid("1", 2), "EUR", {"USD", "EUR"}, std::nullopt, 2.5},
        {"GBP crossed through EUR", MakeBid("1", 1), "GBP", {}, std::nullopt, 2.5},
        {"EUR floor met in USD", MakeBid("2", 2.5), "USD", {}, std::nullopt, 2.5},
        {"EUR floor missed in USD", MakeBid("2", 2.4), "USD", {}, BidRejection::kBelowFloor, 0},
        {"the account's floor", MakeBid("3", 0.39), "USD", {}, BidRejection::kBelowFloor, 0},
        {"deal floor met", MakeBid("4", 3.0, "d"), "USD", {}, std::nullopt, 3.0},
        {"below the deal floor", MakeBid("4", 2.99, "d"), "USD", {}, BidRejection::kBelowDealFloor, 0},
        {"no deal in a private auction", MakeBid("4", 50), "USD", {}, BidRejection::kDeal, 0},
        {"at the highest price", MakeBid("1", 1000), "USD", {}, std::nullopt, 1000},
        {"above the highest price", MakeBid("1", 1001), "USD", {}, BidRejection::kPrice, 0},
        {"a price of 1e308", MakeBid("1", 1e308), "USD", {}, BidRejection::kPrice, 0},
        {"infinite", MakeBid("1", HUGE_VAL), "USD", {}, BidRejection::kPrice, 0},
        {"EUR 800 is 1000 USD", MakeBid("1", 800), "EUR", {}, std::nullopt, 1000},
        {"EUR 801 is above it once converted", MakeBid("1", 801), "EUR", {}, BidRejection::kPrice, 0},
        {"above the highest price in a private auction", MakeBid("4", 1001, "d"), "USD", {}, BidRejection::kPrice,
         0},
    };
    for (const Case& c : cases) {
        const BidVerdict v = CheckBid(c.bid, c.cur, c.allowed, terms);
        EXPECT_EQ(v.rejected, c.want) << c.name;
        // A rejected verdict may still hold a converted price, as EUR 801 leaves 1001.25 in it, so
        // the price is compared for valid bids only. The tolerance takes up rounding in the rates.
        if (!c.want) {
            EXPECT_NEAR(v.price, c.price, 1e-9) << c.name;
        }
    }
    EXPECT_EQ(LossReason(BidRejection::kBelowFloor), "100");
    EXPECT_EQ(LossReason(BidRejection::kBelowDealFloor), "101");
    EXPECT_EQ(LossReason(BidRejection::kPrice), "3");

    // The highest price is the exchange's setting.
    AuctionTerms low = Terms();
    // Lowering only the limit moves the boundary to 5, which itself still passes, while 5.01 does
    // not.
    low.max_price = 5;
    EXPECT_EQ(CheckBid(MakeBid("1", 5), "", {}, low).rejected, std::nullopt);
    EXPECT_EQ(CheckBid(MakeBid("1", 5.01), "", {}, low).rejected, BidRejection::kPrice);
    const auto req = customapi::DecodeRequest(R"({"id":"r","tmax":100,"imp":[{"id":"1"}]})");
    ASSERT_TRUE(req.has_value());
    // Null rates are enough here because the impression states no floor, so nothing is converted;
    // only the carrying through of max_price is tested.
    EXPECT_EQ(TermsFor(*req, std::nullopt, "USD", nullptr, 7.5).max_price, 7.5);
}

// Builds one bidder's answer with its bids in a single seat. The response id is derived from the
// bidder id, which lets the link check tell two slots apart. Here cur is the currency of the
// answer, while allowed lists the currencies the bidder may use.
bidderResponse Slot(std::int64_t bidder, std::string cur, std::vector<Bid> bids, std::vector<std::string> allowed = {},
                    std::int64_t at = 1, double buffer = 0) {
    bidderResponse slot;
    slot.Bidderid = bidder;
    slot.At = at;
    slot.SeconBidBuffer = buffer;
    slot.Cur = std::move(allowed);
    slot.Response.emplace();
    slot.Response->ID = "resp-" + std::to_string(bidder);
    slot.Response->Cur = std::move(cur);
    SeatBid seat;
    seat.Seat = "s" + std::to_string(bidder);
    for (Bid& b : bids) {
        seat.Bids.emplace_back(std::move(b));
    }
    slot.Response->SeatBids.push_back(std::move(seat));
    return slot;
}

TEST(GetHighestBid, OnlyValidBidsTakePartAndCompareConverted) {
    struct Case {
        std::string_view name;
        std::vector<bidderResponse> slots;
        std::optional<std::int64_t> winner;  // bidder id winning impression 1
        double own_price;                    // the winner's price as it goes out
        double exchange_price;
        std::vector<std::string> losses;     // loss URLs after substitution, in order
        std::vector<BidRejection> rejected;
    };
    // Code 102 marks a valid bid beaten on price, so it brings a loss URL but no rejection. A
    // leader overtaken by a later slot, as USD 2.10 is by EUR 1.70, is expected to get no notice.
    // In the type-2 case the buffer decides: 2.0 + 0.4 = 2.4 EUR is 3.00 USD and beats 2.90, where
    // 2.0 EUR alone would be 2.50 USD and lose.
    const Case cases[] = {
        {"below the floor never wins",
         {Slot(1, "USD", {MakeBid("1", 0.5)})},
         std::nullopt, 0, 0,
         {"https://dsp.example/loss?r=100&p=0.50"},
         {BidRejection::kBelowFloor}},
        {"an invalid higher bid leaves the valid lower one the winner",
         {Slot(1, "USD", {MakeBid("1", 1.5)}), Slot(2, "USD", {MakeBid("7", 9.0)})},
         1, 1.5, 1.5,
         {"https://dsp.example/loss?r=3&p=9.00"},
         {BidRejection::kImpression}},
        {"EUR 1.70 (2.125 USD) beats USD 2.10 only after conversion",
         {Slot(1, "USD", {MakeBid("1", 2.10)}), Slot(2, "EUR", {MakeBid("1", 1.70)})},
         2, 1.70, 2.125,
         {},
         {}},
        {"USD 2.10 holds against EUR 1.60 (2.00 USD), which loses on price",
         {Slot(1, "USD", {MakeBid("1", 2.10)}), Slot(2, "EUR", {MakeBid("1", 1.60)})},
         1, 2.10, 2.10,
         {"https://dsp.example/loss?r=102&p=1.60"},
         {}},
        {"a type-2 buffer is in the bid's currency",
         {Slot(1, "EUR", {MakeBid("1", 2.0)}, {}, 2, 0.4), Slot(2, "USD", {MakeBid("1", 2.9)})},
         1, 2.4, 3.0,
         {"https://dsp.example/loss?r=102&p=2.90"},
         {}},
        {"a seat's invalid bids drop out, its best valid bid stands",
         {Slot(1, "USD", {MakeBid("1", 0), MakeBid("1", 1.2), MakeBid("1", 0.2)})},
         1, 1.2, 1.2,
         {"https://dsp.example/loss?r=3&p=0.00", "https://dsp.example/loss?r=100&p=0.20"},
         {BidRejection::kPrice, BidRejection::kBelowFloor}},
        {"a bid above the highest price is invalid and the valid lower one wins",
         {Slot(1, "USD", {MakeBid("1", 1001)}), Slot(2, "USD", {MakeBid("1", 1.5)})},
         2, 1.5, 1.5,
         {"https://dsp.example/loss?r=3&p=1001.00"},
         {BidRejection::kPrice}},
        {"disallowed currency and no rate",
         {Slot(1, "EUR", {MakeBid("1", 5)}, {"USD"}), Slot(2, "JPY", {MakeBid("1", 500)})},
         std::nullopt, 0, 0,
         {"https://dsp.example/loss?r=3&p=5.00", "https://dsp.example/loss?r=3&p=500.00"},
         {BidRejection::kCurrency, BidRejection::kRate}},
    };
    const AuctionTerms terms = Terms();
    for (const Case& c : cases) {
        // The checks below do not name their case, so the trace adds it to their failure messages.
        SCOPED_TRACE(c.name);
        const AuctionResult got = GetHighestBid(c.slots, kSite, kKeys, terms);
        if (c.winner) {
            // This must be an ASSERT, because at("1") would throw on an empty map. One winner fits
            // all cases, since their valid bids all name impression 1.
            ASSERT_EQ(got.winners.size(), 1u);
            const auto& w = got.winners.at("1");
            EXPECT_EQ(w.Bidderid, *c.winner);
            EXPECT_DOUBLE_EQ(w.Price, c.own_price);
            EXPECT_NEAR(got.exchange_prices.at("1"), c.exchange_price, 1e-9);
        } else {
            EXPECT_TRUE(got.winners.empty());
        }
        EXPECT_EQ(got.rejections, c.rejected);
        // The sizes must agree before the loop indexes both lists with one counter.
        ASSERT_EQ(got.lossNotices.size(), c.losses.size());
        for (std::size_t i = 0; i < c.losses.size(); ++i) {
            const std::string& link = got.lossNotices[i];
            EXPECT_NE(link.find("lurl="), std::string::npos);
            // The loss URL travels Base64-encoded: compare with the link made of the expected one.
            const std::string& response_id = c.slots[0].Response->ID;
            // The closing "&" keeps "id=resp-1" from matching a longer id such as "resp-10".
            const bool from_first = link.find("id=" + response_id + "&") != std::string::npos;
            const auto& slot = from_first ? c.slots[0] : c.slots[1];
            // Rebuilding the link compares all of it at once, including response id and bidder id,
            // and shows that the macros were replaced before the URL was encoded.
            EXPECT_EQ(link, LossLink(kSite, slot.Response->ID, slot.Bidderid, c.losses[i]));
        }
    }
}

}  // namespace
}  // namespace ad
