#pragma once

#include <cstdint>

#include "ssp/customapi/request.h"
#include "ssp/request25/bid_request.h"

namespace request25 {

/// Builds the bid request for one validated ad request: impressions, site (only
/// when its id is set), app (only when its bundle is set), device, user, regs and
/// the restrictions' test flag and block lists. Never fails. The per-bidder fields
/// (at, tmax, cur, source) are left for SetDspFields. Pure: the caller decides on
/// which task it runs.
BidRequest FormCommonObjects(const customapi::CustomRequest& req);

/// Puts one bidder's values on the shared bid request before it is serialised for
/// that bidder: at and cur from the bidder entry, tmax from the ad request, and,
/// only when the entry has a source, a new source with its tid. Without a source
/// the one an earlier bidder set stays in place.
void SetDspFields(BidRequest& br, const customapi::Dsp& dsp, std::int64_t tmax);

}  // namespace request25
