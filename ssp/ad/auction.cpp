#include "ssp/ad/auction.h"

namespace ad {
namespace {

std::vector<const Bid*> PresentBids(const SeatBid& seat) {
    std::vector<const Bid*> bids;
    bids.reserve(seat.Bids.size());
    for (const auto& b : seat.Bids) {
        if (b) {
            bids.push_back(&*b);
        }
    }
    return bids;
}

result BestOf(std::string_view id, std::string_view bidid, std::string_view cur, const SeatBid& seat,
              const std::vector<const Bid*>& bids, std::int64_t bidderid) {
    result r;
    double running = bids.front()->Price;
    for (const Bid* b : bids) {
        if (b->Price >= running) {
            running = b->Price;
            r.cr.ID = id;
            r.cr.BidID = bidid;
            r.cr.Currency = cur;
            r.cr.Seat = seat.Seat;
            r.cr.Imp = b->ImpID;
            r.cr.AdID = b->AdID;
            r.cr.CID = b->CID;
            r.cr.Adm = b->AdM;
            r.cr.Price = b->Price;
            r.cr.NURL = b->NURL;
            r.cr.BURL = b->BURL;
            r.cr.Bidderid = bidderid;
        }
    }
    r.p = running;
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

AuctionResult GetHighestBid(const std::vector<bidderResponse>& arrRes, const LinkSettings& links,
                            const PriceKeys& keys) {
    AuctionResult out;
    for (const auto& slot : arrRes) {
        if (!slot.Response) {
            continue;
        }
        const BidResponse& resp = *slot.Response;
        for (const auto& seat : resp.SeatBids) {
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

AuctionResult GetHighestBid(const std::vector<bidderResponse>& arrRes) {
    const auto& c = config::Current();
    return GetHighestBid(arrRes, LinkSettings::From(c), PriceKeys::From(c));
}

}  // namespace ad
