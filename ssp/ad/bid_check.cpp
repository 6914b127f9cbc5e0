/*
 * Turns a request into floors per impression, then judges bids against them. TermsFor builds the
 * AuctionTerms, and CheckBid only reads them, so one set can serve a whole auction. Floors are
 * converted while the terms are built and a bid's price while it is checked, so both sides of a
 * comparison are in terms.currency. CheckBid stops at the first rule a bid breaks, so the order of
 * its checks decides which reason is reported.
 */
#include "ssp/ad/bid_check.h"

#include <algorithm>
#include <cmath>

namespace ad {

namespace {

// Conversions leave the last bits of a price uncertain: a bid that meets its
// floor within one part in a billion meets it.
bool Below(double price, double floor) { return price < floor - 1e-9 * std::max(1.0, std::fabs(floor)); }

// An amount without a rate comes back unchanged instead of failing. That is for floors only:
// CheckBid asks for the rate itself, because a bid without one is rejected.
double InExchangeCurrency(double amount, std::string_view cur, const AuctionTerms& terms) {
    if (cur.empty() || cur == terms.currency) {
        return amount;
    }
    const currency::Rates& rates = terms.rates ? *terms.rates : currency::NoRates();
    return rates.Convert(amount, cur, terms.currency).value_or(amount);
}

}  // namespace

std::string_view LossReason(BidRejection r) {
    switch (r) {
        case BidRejection::kBelowFloor:
            return "100";
        case BidRejection::kBelowDealFloor:
            return "101";
        default:
            return "3";
    }
}

std::string_view BidCurrency(std::string_view answer_cur) { return answer_cur.empty() ? "USD" : answer_cur; }

AuctionTerms TermsFor(const customapi::CustomRequest& req, std::optional<double> account_floor,
                      std::string currency, std::shared_ptr<const currency::Rates> rates, double max_price) {
    AuctionTerms terms;
    terms.max_price = max_price;
    // Currency and rates go in before the loop, because InExchangeCurrency reads both from terms.
    terms.currency = std::move(currency);
    terms.rates = std::move(rates);
    for (const customapi::Impression& imp : req.Imp) {
        ImpressionTerms t;
        // A bidfloor of 0 or less counts as not given; with no account floor either, the floor
        // stays 0.
        if (imp.BidFloor > 0) {
            t.floor = InExchangeCurrency(imp.BidFloor, imp.BidFloorCur, terms);
        } else if (account_floor) {
            t.floor = *account_floor;
        }
        // Deals travel to the bidders only in a private auction (see FormCommonObjects).
        if (imp.Pmp && imp.Pmp->Private != 0 && !imp.Pmp->Deals.empty()) {
            t.private_auction = true;
            for (const customapi::Deal& d : imp.Pmp->Deals) {
                // Deal floors are read in the impression's bidfloorcur, and emplace keeps the
                // first of two deals with the same id.
                t.deals.emplace(d.ID, InExchangeCurrency(d.Flr, imp.BidFloorCur, terms));
            }
        }
        terms.imps.emplace(imp.ID, std::move(t));
    }
    return terms;
}

BidVerdict CheckBid(const Bid& bid, std::string_view answer_cur, const std::vector<std::string>& allowed,
                    const AuctionTerms& terms) {
    BidVerdict v;
    if (!(bid.Price > 0) || !std::isfinite(bid.Price)) {
        v.rejected = BidRejection::kPrice;
        return v;
    }
    const auto imp = terms.imps.find(bid.ImpID);
    if (imp == terms.imps.end()) {
        v.rejected = BidRejection::kImpression;
        return v;
    }
    const std::string_view cur = BidCurrency(answer_cur);
    if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), cur) == allowed.end()) {
        v.rejected = BidRejection::kCurrency;
        return v;
    }
    const currency::Rates& rates = terms.rates ? *terms.rates : currency::NoRates();
    const std::optional<double> rate = rates.Rate(cur, terms.currency);
    if (!rate) {
        v.rejected = BidRejection::kRate;
        return v;
    }
    v.rate = *rate;
    v.price = bid.Price * *rate;
    // A price no buyer means (or one that overflows the reports' sums) never wins.
    if (!(v.price <= terms.max_price)) {
        v.rejected = BidRejection::kPrice;
        return v;
    }
    const ImpressionTerms& t = imp->second;
    // The deal's floor alone counts here: with an impression floor of 9 and deal "d" at 3, a bid
    // of 3 on "d" is valid.
    if (t.private_auction) {
        const auto deal = t.deals.find(bid.DealID);
        if (deal == t.deals.end()) {
            v.rejected = BidRejection::kDeal;
        } else if (Below(v.price, deal->second)) {
            v.rejected = BidRejection::kBelowDealFloor;
        }
        return v;
    }
    if (Below(v.price, t.floor)) {
        v.rejected = BidRejection::kBelowFloor;
    }
    return v;
}

}  // namespace ad
