#include "ssp/ad/auction.h"

#include <type_traits>
#include <utility>

namespace ad {
namespace {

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

customapi::CustomResponse WithBuffer(customapi::CustomResponse cr, const bidderResponse& slot) {
    if (slot.At == 2) {
        cr.Price += slot.SeconBidBuffer;
    }
    return cr;
}

}  // namespace

result new25(std::string_view id, std::string_view bidid, std::string_view cur, const SeatBid& seat,
             std::int64_t bidderid) {
    const auto bids = PresentBids(seat);
    if (bids.empty()) {
        return {};
    }
    return BestOf(id, bidid, cur, seat, bids, bidderid);
}

AuctionResult GetHighestBid(std::vector<bidderResponse> arrRes, const LinkSettings& links,
                            const PriceKeys& keys) {
    AuctionResult out;
    for (auto& slot : arrRes) {
        if (!slot.Response) {
            continue;
        }
        BidResponse& resp = *slot.Response;
        for (auto& seat : resp.SeatBids) {
            const auto bids = PresentBids(seat);
            if (bids.empty()) {
                continue;
            }
            result best = BestOf(resp.ID, resp.BidID, resp.Cur, seat, bids, slot.Bidderid);
            const std::string& key = bids.front()->ImpID;
            auto held = out.winners.find(key);
            if (held == out.winners.end()) {
                out.winners.emplace(key, WithBuffer(std::move(best.cr), slot));
            } else if (best.p > held->second.Price) {
                held->second = WithBuffer(std::move(best.cr), slot);
            } else {
                const std::string lurl = replaceMacros(bids.front()->LURL, best.cr, keys);
                out.lossNotices.push_back(LossLink(links, resp.ID, slot.Bidderid, lurl));
            }
        }
    }
    return out;
}

AuctionResult GetHighestBid(std::vector<bidderResponse> arrRes) {
    const auto& c = config::Current();
    return GetHighestBid(std::move(arrRes), LinkSettings::From(c), PriceKeys::From(c));
}

}  // namespace ad
