#pragma once
// The auction of one ad request over the bidders' decoded answers.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ssp/ad/bid_check.h"
#include "ssp/ad/bid_response.h"
#include "ssp/ad/links.h"
#include "ssp/ad/macros.h"
#include "ssp/customapi/response.h"

namespace ad {

/// One auction slot per DSP entry of the ad request, in the entries' order.
struct bidderResponse {
    std::int64_t Bidderid = 0;            // the DSP entry's id
    std::int64_t At = 0;                  // OpenRTB auction type: 2 adds the buffer
    double SeconBidBuffer = 0;            // added to a type-2 winner's price
    std::vector<std::string> Cur;         // the DSP entry's currencies; empty: any
    std::optional<BidResponse> Response;  // the decoded answer; empty slots take no part
};

/// A seat's best bid: `cr` as the ad would go out, `p` its price as bid.
struct result {
    customapi::CustomResponse cr;
    double p = 0;
};

struct AuctionResult {
    std::map<std::string, customapi::CustomResponse> winners;  // impression key -> winner
    std::vector<std::string> lossNotices;                      // loss links, in the order met
    /// With terms: each winner's price (buffer included) in the exchange's currency.
    std::map<std::string, double> exchange_prices;
    /// With terms: each bid kept out, in the order met.
    std::vector<BidRejection> rejections;
};

/// The seat's highest bid (the last of equal highest ones); null bids are
/// skipped. The seat must hold at least one bid.
result new25(std::string_view id, std::string_view bidid, std::string_view cur, const SeatBid& seat,
             std::int64_t bidderid);

/// Keeps the best bid per impression: each of a seat's bids competes for its own
/// impression, the seat represented there by its best bid for it, so a seat may
/// win several. A later seat takes an impression only with a strictly higher
/// price than the one held (which may include a type-2 buffer); the displaced
/// winner gets no notice. A seat that does not beat the held price gets a loss
/// link carrying its first bid's lurl for that impression, filled from its own
/// unbuffered bid. The answers are taken: a winner's texts are moved out of
/// them, not copied.
AuctionResult GetHighestBid(std::vector<bidderResponse> arrRes, const LinkSettings& links,
                            const PriceKeys& keys);

/// The same over valid bids only (bid_check.h), compared in the exchange's
/// currency: an invalid bid never wins and gets a loss link of its own whose
/// loss macros carry its OpenRTB loss reason; a seat is represented on each
/// impression by its best valid bid for it. A winner keeps its
/// own price and currency; `exchange_prices` gives what it is worth.
AuctionResult GetHighestBid(std::vector<bidderResponse> arrRes, const LinkSettings& links, const PriceKeys& keys,
                            const AuctionTerms& terms);

/// The same with the process-wide settings.
AuctionResult GetHighestBid(std::vector<bidderResponse> arrRes);

}  // namespace ad
