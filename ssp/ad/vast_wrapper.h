#pragma once
// The service's own VAST 4.1 wrapper documents, which replace a winning VAST
// creative: the player reports its events to the service and then fetches the
// bidder's document through the service.

#include <cstdint>
#include <string>
#include <string_view>

#include "ssp/ad/links.h"

namespace ad {

/// What a wrapper document carries besides its tracking links.
struct WrapperLinks {
    std::string ad_id;           // the winner's AdID (XML-escaped where it is written)
    std::string impression;      // the impression beacon
    std::string billing;         // the billing link
    std::string ad_tag;          // the document link (linear) or the overlay link
    std::string site_id;         // tracking links: "zoneid"
    std::int64_t bidder_id = 0;  // tracking links: "exchangeid"
    std::string ad;              // tracking links: "ad", the request id and ad digest
};

/// A linear player event: its "event" attribute and the value its link carries.
struct WrapperEvent {
    std::string_view attribute;
    std::string_view link_value;
};
extern const WrapperEvent kLinearEvents[13];
extern const std::string_view kOverlayEvents[8];

/// The linear wrapper: Wrapper with two impressions, the ad tag and one linear
/// creative tracking the thirteen linear events.
std::string LinearWrapper(const WrapperLinks& links, const LinkSettings& s);

/// The overlay wrapper: the same head, then a creative with non-linear ads
/// tracking the eight overlay events.
std::string OverlayWrapper(const WrapperLinks& links, const LinkSettings& s);

}  // namespace ad
