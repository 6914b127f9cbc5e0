#pragma once
// Rewriting of one winning bid so that every event it causes passes through the
// service: win and billing links, the impression pixel or native tracker, two
// placeholders, and the service's VAST wrapper in place of a bidder's VAST.

#include <optional>
#include <string>

#include "ssp/ad/links.h"
#include "ssp/ad/macros.h"
#include "ssp/ad/run_values.h"
#include "ssp/customapi/response.h"

namespace ad {

/// A value to keep in the store for the player's later fetch.
struct StoreRequest {
    std::string key;
    std::string markup;  // the bidder's creative as it stood when the wrapper replaced it
    std::string link;    // the service link that leads to it
};

struct RewrittenWinner {
    customapi::CustomResponse winner;  // NURL holds the win link, BURL the billing link
    std::string win_link;
    std::optional<StoreRequest> document;  // every VAST creative: read and stored by SaveVastXml
    std::optional<StoreRequest> overlay;   // a non-linear VAST creative: stored as it is
};

/// The pixel put before every "</div>" of an HTML creative.
std::string ImpressionPixel(std::string_view beacon);

/// Rewrites `w` (pure; the caller does the stores and logs the links):
///  - the nurl and burl templates get their macros filled and become the win and
///    billing links;
///  - a creative without "<VAST" gets the pixel before every "</div>";
///  - a creative containing "native" that is a native JSON object gets the impression
///    beacon appended to its imptrackers (anything else stays as it was);
///  - "{ad_network_id}" becomes the bidder id and "{days}" becomes "30";
///  - a creative with "<VAST" is kept for the document link, and a linear or
///    non-linear in-line or wrapper ad is replaced by the service's wrapper.
/// `won_price`, when given, is the winner's price in the exchange's currency for
/// the impression beacon (the statistics' won price); else its own price.
RewrittenWinner RewriteWinner(customapi::CustomResponse w, const RunValues& run, const LinkSettings& links,
                              const PriceKeys& keys, std::optional<double> won_price = std::nullopt);

}  // namespace ad
