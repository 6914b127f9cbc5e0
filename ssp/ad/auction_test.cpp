/*
 * Checks the auction without terms, and the winner built from a single seat, on answers put
 * together in memory. Small builders make bids, seats and slots; a table of cases lists the
 * winners and loss links each set of slots must give, and one loop runs them all. Expected loss
 * links are built with LossLink from the same settings the auction gets, so the table only has to
 * name the response id, the bidder and the filled-in lurl. Two further tests look at the link text
 * itself.
 */
#include "ssp/ad/auction.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ad {
namespace {

const LinkSettings kSite{"ads.example", 8979, "link-secret"};
const PriceKeys kKeys{"auction-key13", "openrtb-key13"};

// Only the impression and price are required. With lurl left empty, a losing bid still gets a loss
// link, which the table writes as an empty lurl.
Bid MakeBid(std::string imp, double price, std::string adid = "", std::string lurl = "") {
    Bid b;
    b.ImpID = std::move(imp);
    b.Price = price;
    b.AdID = std::move(adid);
    b.LURL = std::move(lurl);
    return b;
}

// The bids are optionals so that a case can put std::nullopt among them, standing for a null entry
// in a bidder's answer.
SeatBid MakeSeat(std::string name, std::vector<std::optional<Bid>> bids) {
    SeatBid s;
    s.Seat = std::move(name);
    s.Bids = std::move(bids);
    return s;
}

// Cur stays empty and the response id defaults to "resp", so a case names an id only when it
// checks which answer a loss link belongs to. The buffer matters only when `at` is 2.
bidderResponse Slot(std::int64_t bidder, std::int64_t at, double buffer, std::vector<SeatBid> seats,
                    std::string id = "resp") {
    bidderResponse slot;
    slot.Bidderid = bidder;
    slot.At = at;
    slot.SeconBidBuffer = buffer;
    slot.Response.emplace();
    slot.Response->ID = std::move(id);
    slot.Response->SeatBids = std::move(seats);
    return slot;
}

// The price expected here includes the buffer of a type-2 slot: a bid of 2.00 with buffer 0.10 is
// listed as 2.10.
struct Winner {
    std::string key;
    std::int64_t bidder;
    double price;
    std::string imp;
    std::string adid;
};

// One entry stands for one seat losing one impression. A winner displaced by a later, higher bid
// has no entry, as it gets no notice.
struct Loss {
    std::string response_id;
    std::int64_t bidder;
    std::string lurl;  // after substitution
};

// Winners may be listed in any order, as they are looked up by key; losses must stand in the order
// the auction meets them, as they are compared by position.
struct Case {
    std::string name;
    std::vector<bidderResponse> slots;
    std::vector<Winner> winners;
    std::vector<Loss> losses;
};

TEST(GetHighestBid, AuctionCases) {
    // Two cases repay tracing. In the displacing type-2 case the first slot holds 2.0 + 0.5 = 2.5,
    // so 2.4 loses and gets a link; 2.6 beats 2.5 and is then stored as 2.6 + 1.0 = 3.6. In the
    // last case the loser bids 2.50 against 3.00: its buffer of 1.0 would have lifted it to 3.50,
    // but it neither counts in the comparison nor shows in the link, which says 2.50.
    const std::vector<Case> cases = {
        {"equal prices: the earlier DSP keeps the impression",
         {Slot(1, 1, 0, {MakeSeat("a", {MakeBid("1", 2.00, "A")})}),
          Slot(2, 1, 0, {MakeSeat("b", {MakeBid("1", 2.00, "B")})})},
         {{"1", 1, 2.00, "1", "A"}},
         {{"resp", 2, ""}}},
        {"a type-2 winner carries its buffer, which a later bid must beat",
         {Slot(1, 2, 0.10, {MakeSeat("a", {MakeBid("1", 2.00, "A")})}),
          Slot(2, 1, 0, {MakeSeat("b", {MakeBid("1", 2.05, "B")})})},
         {{"1", 1, 2.10, "1", "A"}},
         {{"resp", 2, ""}}},
        {"a higher later bid displaces the winner without a notice",
         {Slot(1, 1, 0, {MakeSeat("a", {MakeBid("1", 1.00, "A")})}),
          Slot(2, 1, 0, {MakeSeat("b", {MakeBid("1", 3.00, "B")})})},
         {{"1", 2, 3.00, "1", "B"}},
         {}},
        {"a displacing type-2 bid gets its own buffer",
         {Slot(1, 2, 0.5, {MakeSeat("a", {MakeBid("1", 2.0, "A")})}),
          Slot(2, 1, 0, {MakeSeat("b", {MakeBid("1", 2.4, "B")})}),
          Slot(3, 2, 1.0, {MakeSeat("c", {MakeBid("1", 2.6, "C")})})},
         {{"1", 3, 3.6, "1", "C"}},
         {{"resp", 2, ""}}},
        {"a seat is its last highest bid",
         {Slot(1, 1, 0,
               {MakeSeat("a", {MakeBid("1", 1.0, "x"), MakeBid("1", 3.0, "y"), MakeBid("1", 3.0, "z")})})},
         {{"1", 1, 3.0, "1", "z"}},
         {}},
        {"a seat wins each impression it bids on, each with its own ad",
         {Slot(1, 1, 0, {MakeSeat("a", {MakeBid("1", 1.00, "x"), MakeBid("2", 5.00, "y")})})},
         {{"1", 1, 1.00, "1", "x"}, {"2", 1, 5.00, "2", "y"}},
         {}},
        {"a competitor higher on one impression takes only that one",
         {Slot(1, 1, 0, {MakeSeat("a", {MakeBid("1", 1.00, "x"), MakeBid("2", 3.00, "y")})}),
          Slot(2, 1, 0, {MakeSeat("b", {MakeBid("1", 2.00, "z")})})},
         {{"1", 2, 2.00, "1", "z"}, {"2", 1, 3.00, "2", "y"}},
         {}},
        {"a seat's bids on one impression: the highest stands for it there",
         {Slot(1, 1, 0, {MakeSeat("a", {MakeBid("1", 1.00, "x"), MakeBid("2", 2.00, "y"), MakeBid("1", 4.00, "w")})})},
         {{"1", 1, 4.00, "1", "w"}, {"2", 1, 2.00, "2", "y"}},
         {}},
        {"null bids are dropped before the first bid is taken",
         {Slot(1, 1, 0, {MakeSeat("a", {std::nullopt, MakeBid("7", 1.0, "x"), std::nullopt})})},
         {{"7", 1, 1.0, "7", "x"}},
         {}},
        {"no seats, empty seats, null-only seats and empty slots take no part",
         {Slot(1, 1, 0, {}), Slot(2, 1, 0, {MakeSeat("a", {}), MakeSeat("b", {std::nullopt})}),
          bidderResponse{}},
         {},
         {}},
        {"within one answer the earlier seat wins a tie",
         {Slot(1, 1, 0, {MakeSeat("a", {MakeBid("1", 2.0, "A")}), MakeSeat("b", {MakeBid("1", 2.0, "B")})})},
         {{"1", 1, 2.0, "1", "A"}},
         {{"resp", 1, ""}}},
        {"impressions are decided apart",
         {Slot(1, 1, 0, {MakeSeat("a", {MakeBid("1", 2.0, "A1")}), MakeSeat("a", {MakeBid("2", 1.0, "A2")})}),
          Slot(2, 1, 0, {MakeSeat("b", {MakeBid("2", 1.5, "B2")})})},
         {{"1", 1, 2.0, "1", "A1"}, {"2", 2, 1.5, "2", "B2"}},
         {}},
        {"the loss link is filled from the loser's own unbuffered bid and carries the response id",
         {Slot(1, 1, 0, {MakeSeat("a", {MakeBid("1", 3.00, "A")})}, "resp-a"),
          Slot(2, 2, 1.0,
               {MakeSeat("b",
                         {MakeBid("1", 2.50, "B", "https://b.example/l?p=${AUCTION_PRICE}&r=${AUCTION_LOSS}"),
                          MakeBid("1", 1.00, "B2", "https://b.example/other")})},
               "resp-b")},
         {{"1", 1, 3.00, "1", "A"}},
         {{"resp-b", 2, "https://b.example/l?p=2.50&r=102"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The slots are passed by value, so the auction moves texts out of a copy and the table
        // stays intact.
        const AuctionResult got = GetHighestBid(c.slots, kSite, kKeys);
        // Equal sizes here, together with finding each expected key below, rule out a winner the
        // case does not list.
        ASSERT_EQ(got.winners.size(), c.winners.size());
        for (const auto& w : c.winners) {
            auto it = got.winners.find(w.key);
            ASSERT_NE(it, got.winners.end()) << w.key;
            EXPECT_EQ(it->second.Bidderid, w.bidder);
            // Buffered prices are floating-point sums such as 2.00 + 0.10, so they are compared
            // with a small tolerance.
            EXPECT_DOUBLE_EQ(it->second.Price, w.price);
            EXPECT_EQ(it->second.Imp, w.imp);
            EXPECT_EQ(it->second.AdID, w.adid);
        }
        // This has to stop the test on a mismatch, since the loop below indexes lossNotices by the
        // expected count.
        ASSERT_EQ(got.lossNotices.size(), c.losses.size());
        for (std::size_t i = 0; i < c.losses.size(); ++i) {
            const auto& l = c.losses[i];
            EXPECT_EQ(got.lossNotices[i], LossLink(kSite, l.response_id, l.bidder, l.lurl));
        }
    }
}

TEST(GetHighestBid, EmptyLurlEndsTheLossQuery) {
    const auto got = GetHighestBid({Slot(1, 1, 0, {MakeSeat("a", {MakeBid("1", 2.0)})}),
                                    Slot(2, 1, 0, {MakeSeat("b", {MakeBid("1", 1.0)})})},
                                   kSite, kKeys);
    ASSERT_EQ(got.lossNotices.size(), 1u);
    const std::string& link = got.lossNotices[0];
    // The signature is cut off before comparing, which leaves the readable part of the link: lurl
    // is the last parameter ahead of it and stays present even when empty.
    EXPECT_EQ(link.substr(0, link.rfind("&sig=")),
              "https://ads.example:8979/loss_notice?id=resp&bidderid=2&lurl=");
}

// The lurl is chosen so that its Base64 form contains both '+' and '/', the two characters that
// need escaping in a query.
TEST(GetHighestBid, LossLinkEscapesBase64Specials) {
    // "~~~??" encodes to "fn5+Pz8/" plus padding.
    const auto got = GetHighestBid({Slot(1, 1, 0, {MakeSeat("a", {MakeBid("1", 2.0)})}),
                                    Slot(2, 1, 0, {MakeSeat("b", {MakeBid("1", 1.0, "", "~~~???")})})},
                                   kSite, kKeys);
    ASSERT_EQ(got.lossNotices.size(), 1u);
    // Looking for the neighbouring "&lurl=" and "&sig=" as well pins the whole value: '+' must
    // appear as %2B and '/' as %2F, with nothing before or after.
    EXPECT_NE(got.lossNotices[0].find("&lurl=fn5%2BPz8%2F&sig="), std::string::npos) << got.lossNotices[0];
}

// Each value is distinct, apart from the price that is expected twice, so a text copied into the
// wrong field would show. ID, BidID and currency come from the arguments, Seat from the seat, and
// the rest from the bid and the bidder id.
TEST(New25, FillsTheResponseFromTheAnswerTheSeatAndTheBid) {
    Bid b = MakeBid("imp-1", 1.25, "ad-1");
    b.CID = "c-1";
    b.AdM = "<div></div>";
    b.NURL = "https://n";
    b.BURL = "https://b";
    b.LURL = "https://l";
    const result r = new25("resp", "bid-id", "EUR", MakeSeat("seat-1", {b}), 42);
    // new25 knows no auction type and adds no buffer, so p and cr.Price are both the price as bid.
    EXPECT_EQ(r.p, 1.25);
    EXPECT_EQ(r.cr.ID, "resp");
    EXPECT_EQ(r.cr.BidID, "bid-id");
    EXPECT_EQ(r.cr.Currency, "EUR");
    EXPECT_EQ(r.cr.Seat, "seat-1");
    EXPECT_EQ(r.cr.Imp, "imp-1");
    EXPECT_EQ(r.cr.AdID, "ad-1");
    EXPECT_EQ(r.cr.CID, "c-1");
    EXPECT_EQ(r.cr.Adm, "<div></div>");
    EXPECT_EQ(r.cr.Price, 1.25);
    EXPECT_EQ(r.cr.NURL, "https://n");
    EXPECT_EQ(r.cr.BURL, "https://b");
    EXPECT_EQ(r.cr.Bidderid, 42);
}

}  // namespace
}  // namespace ad
