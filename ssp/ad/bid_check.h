#pragma once
// Which bids may take part in an auction, and what each is worth in the
// exchange's currency.
//
// A bid is valid when its price is above 0 and, converted, at most the
// exchange's highest price (ORVANE_MAX_PRICE), it names an impression of the
// request, its currency (the answer's "cur", USD when absent) is one its DSP
// entry allows (any, when the entry lists none) and has a rate to the exchange's
// currency, and, converted, it reaches its floor: the chosen deal's in a private
// auction, else the impression's, else the seller account's. Invalid bids never
// win; their loss notices carry the OpenRTB loss reason.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ssp/ad/bid_response.h"
#include "ssp/config/service_config.h"
#include "ssp/currency/rates.h"
#include "ssp/customapi/request.h"

namespace ad {

/// Why a bid was kept out of the auction.
/// (Counted in orvane_bids_rejected_total under the labels below_floor,
/// below_deal_floor, price, impression, deal, currency and rate, in this order.)
enum class BidRejection : std::uint8_t {
    kBelowFloor,          // under the impression's (or the account's) floor
    kBelowDealFloor,      // under its deal's floor in a private auction
    kPrice,               // 0, negative, not a number, or above the highest price
    kImpression,          // names no impression of the request
    kDeal,                // in a private auction, names none of the impression's deals
    kCurrency,            // a currency its DSP entry does not allow
    kRate,                // a currency without a rate to the exchange's
};
inline constexpr std::size_t kBidRejections = 7;

/// The OpenRTB loss reason code: 100 below floor, 101 below deal floor, 3 for
/// an invalid bid. (102, lost on price, is not a rejection.)
std::string_view LossReason(BidRejection r);

/// What the checks need of one impression, floors in the exchange's currency.
struct ImpressionTerms {
    double floor = 0;
    bool private_auction = false;           // bids must name one of `deals`
    std::map<std::string, double> deals;    // deal id -> its floor
};

/// What the checks need of the whole request.
struct AuctionTerms {
    std::string currency = "USD";  // the exchange's
    std::shared_ptr<const currency::Rates> rates;  // null: only the exchange's own currency converts
    std::map<std::string, ImpressionTerms, std::less<>> imps;  // by impression id
    double max_price = config::kDefaultMaxPrice;  // the highest valid price, in `currency`
};

/// The request's terms: each impression's floor (its "bidfloor" in its
/// "bidfloorcur", converted; when it gives none, `account_floor`), and its deals
/// when its pmp is a private auction with deals. A floor whose currency has no
/// rate is taken as it stands. Bids priced above `max_price` are invalid.
AuctionTerms TermsFor(const customapi::CustomRequest& req, std::optional<double> account_floor,
                      std::string currency, std::shared_ptr<const currency::Rates> rates,
                      double max_price = config::kDefaultMaxPrice);

/// The verdict on one bid: rejected, or valid with its price in the exchange's currency.
struct BidVerdict {
    std::optional<BidRejection> rejected;
    double price = 0;  // in the exchange's currency; set when valid
    double rate = 1;   // units of the exchange's currency per unit of the bid's
};

/// Checks `bid` of an answer whose "cur" is `answer_cur`, from a DSP entry that
/// allows `allowed` (empty: any currency).
BidVerdict CheckBid(const Bid& bid, std::string_view answer_cur, const std::vector<std::string>& allowed,
                    const AuctionTerms& terms);

/// The bid's currency as OpenRTB reads an answer's "cur": USD when absent.
std::string_view BidCurrency(std::string_view answer_cur);

}  // namespace ad
