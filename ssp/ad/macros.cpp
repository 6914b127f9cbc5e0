/*
 * Fills the notice macros in a bidder's URL from the fields of a bid. The overloads all end in the
 * one that takes a loss code, which makes its passes over a single string in a fixed order: bid
 * ids, the two price families, seat, ad and currency, then the loss code. Each pass sees what
 * earlier ones inserted, so that order is part of the result.
 */
#include "ssp/ad/macros.h"

#include "ssp/ad/price_text.h"
#include "ssp/blowfishClient/blowfish.h"

namespace ad {
namespace {

using Field = std::string customapi::CustomResponse::*;
// Pairs a macro with the response member that fills it, so a new text macro needs only a table
// row.
struct Step {
    std::string_view macro;
    Field field;
};

// The text macros in the order they are filled, around the two price steps.
constexpr Step kBeforePrice[] = {
    {"${AUCTION_ID}", &customapi::CustomResponse::ID},
    {"${OPENRTB_ID}", &customapi::CustomResponse::ID},
    {"${AUCTION_BID_ID}", &customapi::CustomResponse::BidID},
    {"${OPENRTB_BID_ID}", &customapi::CustomResponse::BidID},
    {"${AUCTION_IMP_ID}", &customapi::CustomResponse::Imp},
    {"${OPENRTB_ITEM_ID}", &customapi::CustomResponse::Imp},
};
// Filled after the prices, which matters for values that hold macros themselves:
// "${AUCTION_PRICE}" inside an ID is replaced by the price, inside a Seat it stays.
constexpr Step kAfterPrice[] = {
    {"${AUCTION_SEAT_ID}", &customapi::CustomResponse::Seat},
    {"${OPENRTB_SEAT_ID}", &customapi::CustomResponse::Seat},
    {"${AUCTION_AD_ID}", &customapi::CustomResponse::AdID},
    {"${OPENRTB_MEDIA_ID}", &customapi::CustomResponse::AdID},
    {"${AUCTION_CURRENCY}", &customapi::CustomResponse::Currency},
    {"${OPENRTB_CURRENCY}", &customapi::CustomResponse::Currency},
};

// Replaces every occurrence of `from`, left to right, without overlaps.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    // `from` must not be empty, or the loop would find the same position forever. Inserted text is
    // not searched again in this call, so a `to` that contains `from` does no harm.
    std::size_t pos = text.find(from);
    if (pos == std::string::npos) {
        return;
    }
    std::string out;
    out.reserve(text.size() + to.size());
    std::size_t last = 0;
    while (pos != std::string::npos) {
        out.append(text, last, pos - last);
        out.append(to);
        last = pos + from.size();
        pos = text.find(from, last);
    }
    out.append(text, last);
    text.swap(out);
}

// One price macro family: the encrypted form wins over the plain one.
void ReplacePrice(std::string& text, std::string_view encrypted, std::string_view plain,
                  const std::string& price, const std::string& key) {
    // The closing brace keeps the two forms apart: "${AUCTION_PRICE}" does not match inside
    // "${AUCTION_PRICE:BF}".
    if (text.find(encrypted) != std::string::npos) {
        ReplaceAll(text, encrypted, blowfishClient::ToHex(blowfishClient::BlowfishEncrypt(price, key)));
    } else {
        ReplaceAll(text, plain, price);
    }
}

}  // namespace

std::string replaceMacros(std::string_view s, const customapi::CustomResponse& wn, const PriceKeys& keys) {
    // 102: lost to a higher bid; filled wherever a loss macro stands.
    return replaceMacros(s, wn, keys, "102");
}

std::string replaceMacros(std::string_view s, const customapi::CustomResponse& wn, const PriceKeys& keys,
                          std::string_view loss) {
    std::string text(s);
    if (text.find("${") == std::string::npos) {
        return text;  // no macro at all: most templates, and every empty one
    }
    for (const auto& [macro, field] : kBeforePrice) {
        ReplaceAll(text, macro, wn.*field);
    }
    // Formatted once for both families, and only after the early return, so a URL without macros
    // skips the price work.
    const std::string price = PriceText(wn.Price);
    ReplacePrice(text, "${AUCTION_PRICE:BF}", "${AUCTION_PRICE}", price, keys.auction);
    ReplacePrice(text, "${OPENRTB_PRICE:BF}", "${OPENRTB_PRICE}", price, keys.openrtb);
    for (const auto& [macro, field] : kAfterPrice) {
        ReplaceAll(text, macro, wn.*field);
    }
    // Last, so a loss macro brought in by any bid field is filled as well.
    ReplaceAll(text, "${AUCTION_LOSS}", loss);
    ReplaceAll(text, "${OPENRTB_LOSS}", loss);
    return text;
}

std::string replaceMacros(std::string_view s, const customapi::CustomResponse& wn) {
    // Reads the current configuration on each call; the other overloads depend only on their
    // arguments.
    return replaceMacros(s, wn, PriceKeys::From(config::Current()));
}

}  // namespace ad
