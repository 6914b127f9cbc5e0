/*
 * Picks one winner per impression from the bidders' answers and builds loss links for bids and
 * seats that lose. The public overloads all end in Run, which walks slots, seats and impressions
 * in order, so on equal prices the earlier one keeps the impression. Run owns the answers:
 * winners' texts are moved out of them, and maps keyed by bid address hold good because the bid
 * lists are not resized. When terms are given, each bid is checked first and prices are compared
 * after conversion by its rate.
 */
#include "ssp/ad/auction.h"

#include <algorithm>
#include <type_traits>
#include <utility>

namespace ad {
namespace {

// Yields pointers into the seat, so the seat must outlive them. A const seat gives const pointers,
// which later makes BestOf copy texts instead of moving them.
template <class SeatT>
auto PresentBids(SeatT& seat) {
    std::vector<decltype(&*seat.Bids.front())> bids;
    bids.reserve(seat.Bids.size());
    for (auto& b : seat.Bids) {
        if (b) {
            bids.push_back(&*b);
        }
    }
    return bids;
}

// The last of the highest bids; `bids` is not empty.
template <class BidPtr>
BidPtr BestBid(const std::vector<BidPtr>& bids) {
    BidPtr best = bids.front();
    for (BidPtr b : bids) {
        // With >= a later equal bid replaces the earlier one: prices 1, 3, 3 give the second 3.
        if (b->Price >= best->Price) {
            best = b;
        }
    }
    return best;
}

// The winner made of a seat's best bid: its texts copied from a bid seen through
// a const pointer, moved from one the auction owns.
template <class BidPtr>
result BestOf(std::string_view id, std::string_view bidid, std::string_view cur, const SeatBid& seat,
              const std::vector<BidPtr>& bids, std::int64_t bidderid) {
    auto* b = BestBid(bids);
    auto take = [](auto& text) -> decltype(auto) {
        if constexpr (std::is_const_v<std::remove_pointer_t<BidPtr>>) {
            return text;
        } else {
            return std::move(text);
        }
    };
    result r;
    r.cr.ID = id;
    r.cr.BidID = bidid;
    r.cr.Currency = cur;
    r.cr.Seat = seat.Seat;
    // ImpID is copied even from an owned bid, because Run still reads it, like LURL, from the same
    // bids after this call.
    r.cr.Imp = b->ImpID;
    r.cr.AdID = take(b->AdID);
    r.cr.CID = take(b->CID);
    r.cr.Adm = take(b->AdM);
    r.cr.Price = b->Price;
    r.cr.NURL = take(b->NURL);
    r.cr.BURL = take(b->BURL);
    r.cr.Bidderid = bidderid;
    r.cr.BidOrdinal = b->Ordinal;
    r.p = b->Price;
    return r;
}

// The buffer is added only once a bid has won, so a challenger competes with its bare price
// against a held price that may include one: 2.05 loses to 2.00 + 0.10.
customapi::CustomResponse WithBuffer(customapi::CustomResponse cr, const bidderResponse& slot) {
    if (slot.At == 2) {
        cr.Price += slot.SeconBidBuffer;
    }
    return cr;
}

// The seat's bids that may take part; each one kept out gets its loss link now.
template <class BidPtr>
std::vector<BidPtr> ValidBids(const std::vector<BidPtr>& bids, const BidResponse& resp, const SeatBid& seat,
                              const bidderResponse& slot, const LinkSettings& links, const PriceKeys& keys,
                              const AuctionTerms& terms, std::map<const Bid*, double>& rates, AuctionResult& out) {
    std::vector<BidPtr> valid;
    valid.reserve(bids.size());
    for (BidPtr b : bids) {
        const BidVerdict verdict = CheckBid(*b, resp.Cur, slot.Cur, terms);
        if (!verdict.rejected) {
            // Run looks the rate up by this address; a bid without an entry would read as rate 0.
            rates[b] = verdict.rate;
            valid.push_back(b);
            continue;
        }
        out.rejections.push_back(*verdict.rejected);
        // The const pointer makes BestOf copy, so the rejected bid stays whole and its own price
        // fills the macros.
        const std::vector<const Bid*> one{b};
        const result lost = BestOf(resp.ID, resp.BidID, resp.Cur, seat, one, slot.Bidderid);
        const std::string lurl = replaceMacros(b->LURL, lost.cr, keys, LossReason(*verdict.rejected));
        out.lossNotices.push_back(LossLink(links, resp.ID, slot.Bidderid, lurl));
    }
    return valid;
}

// A seat's bids by the impression each is for, impressions in the order first met.
template <class BidPtr>
std::vector<std::vector<BidPtr>> ByImpression(const std::vector<BidPtr>& bids) {
    std::vector<std::vector<BidPtr>> groups;
    for (BidPtr b : bids) {
        // A group is created with its first bid, so front() always exists. Bids for impressions 1,
        // 2, 1 give the groups {1, 1} and {2}, each in the seat's order.
        auto same = std::find_if(groups.begin(), groups.end(),
                                 [&](const std::vector<BidPtr>& g) { return g.front()->ImpID == b->ImpID; });
        if (same == groups.end()) {
            groups.push_back({b});
        } else {
            same->push_back(b);
        }
    }
    return groups;
}

AuctionResult Run(std::vector<bidderResponse> arrRes, const LinkSettings& links, const PriceKeys& keys,
                  const AuctionTerms* terms) {
    AuctionResult out;
    std::map<const Bid*, double> rates;  // a valid bid's rate to the exchange's currency
    for (auto& slot : arrRes) {
        if (!slot.Response) {
            continue;
        }
        BidResponse& resp = *slot.Response;
        for (auto& seat : resp.SeatBids) {
            auto bids = PresentBids(seat);
            if (terms != nullptr) {
                bids = ValidBids(bids, resp, seat, slot, links, keys, *terms, rates, out);
            }
            // Each bid competes for its own impression: a seat may win several.
            for (const auto& own : ByImpression(bids)) {
                // Only the price decides; a winner's worth is compared in one currency.
                const double rate = terms != nullptr ? rates[BestBid(own)] : 1.0;
                result best = BestOf(resp.ID, resp.BidID, resp.Cur, seat, own, slot.Bidderid);
                const std::string key = own.front()->ImpID;
                auto held = out.winners.find(key);
                // The left side is the unbuffered price, the right side the holder's price with
                // buffer, both times their rates. A holder at 2.0 + 0.5 = 2.5 turns away 2.4 but
                // yields to 2.6. The strict > keeps the holder on a tie.
                if (held == out.winners.end() || best.p * rate > out.exchange_prices[key]) {
                    customapi::CustomResponse winner = WithBuffer(std::move(best.cr), slot);
                    out.exchange_prices[key] = winner.Price * rate;
                    if (held == out.winners.end()) {
                        out.winners.emplace(key, std::move(winner));
                    } else {
                        held->second = std::move(winner);
                    }
                } else {
                    // The link text comes from the group's first bid while the macros are filled
                    // from its best one; the two differ when a later bid is higher.
                    const std::string lurl = replaceMacros(own.front()->LURL, best.cr, keys);
                    out.lossNotices.push_back(LossLink(links, resp.ID, slot.Bidderid, lurl));
                }
            }
        }
    }
    // Without terms the map only served the comparisons above, at rate 1.0, and callers are to
    // find it empty.
    if (terms == nullptr) {
        out.exchange_prices.clear();
    }
    return out;
}

}  // namespace

result new25(std::string_view id, std::string_view bidid, std::string_view cur, const SeatBid& seat,
             std::int64_t bidderid) {
    const auto bids = PresentBids(seat);
    // A seat holding only null bids gives a default result with price 0, since BestBid needs at
    // least one bid.
    if (bids.empty()) {
        return {};
    }
    return BestOf(id, bidid, cur, seat, bids, bidderid);
}

AuctionResult GetHighestBid(std::vector<bidderResponse> arrRes, const LinkSettings& links,
                            const PriceKeys& keys) {
    return Run(std::move(arrRes), links, keys, nullptr);
}

AuctionResult GetHighestBid(std::vector<bidderResponse> arrRes, const LinkSettings& links, const PriceKeys& keys,
                            const AuctionTerms& terms) {
    return Run(std::move(arrRes), links, keys, &terms);
}

AuctionResult GetHighestBid(std::vector<bidderResponse> arrRes) {
    const auto& c = config::Current();
    return GetHighestBid(std::move(arrRes), LinkSettings::From(c), PriceKeys::From(c));
}

}  // namespace ad
