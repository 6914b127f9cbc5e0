#pragma once
// Notice macros in bidders' win, billing and loss URLs.

#include <string>
#include <string_view>

#include "ssp/config/service_config.h"
#include "ssp/customapi/response.h"

namespace ad {

/// The Blowfish keys of the two encrypted price macros.
struct PriceKeys {
    std::string auction;  // "${AUCTION_PRICE:BF}"
    std::string openrtb;  // "${OPENRTB_PRICE:BF}"

    static PriceKeys From(const config::ServiceConfig& c) { return {c.AuctionPriceKey, c.OpenrtbPriceKey}; }
};

/// Fills the sixteen notice macros of `s` from the bid `wn`, one macro after the
/// other, each working on the text the previous one left (values are inserted
/// unescaped). A price macro in its ":BF" form takes the price encrypted under its
/// own key as lower-case hex and leaves that family's plain form untouched;
/// otherwise the plain form takes the two-decimal price text. Other macros stay.
std::string replaceMacros(std::string_view s, const customapi::CustomResponse& wn, const PriceKeys& keys);

/// The same with `loss` (an OpenRTB loss reason code) for the two loss macros
/// instead of "102": a bid kept out of the auction says why.
std::string replaceMacros(std::string_view s, const customapi::CustomResponse& wn, const PriceKeys& keys,
                          std::string_view loss);

/// The same with the process-wide keys.
std::string replaceMacros(std::string_view s, const customapi::CustomResponse& wn);

}  // namespace ad
