#pragma once
// Reading a bidder's answer into the bid response the auction reads.

#include <boost/system/error_code.hpp>
#include <string_view>

#include "ssp/ad/bid_response.h"

namespace ad {

/// Reads the JSON answer `body` into `out`. Keys match a field exactly or else
/// without regard to letter case; other keys are skipped; null leaves a field as
/// it is. Members are read in the order they come: of two filling one field (a
/// key repeated, or written in another case) the later one stays. A value of the wrong type is skipped and reported (the first such error
/// is returned) while the rest is still read, so `out` keeps everything else.
/// Text that is not one well-formed JSON value fills nothing and returns the
/// parser's error.
boost::system::error_code DecodeBidResponse(std::string_view body, BidResponse& out);

}  // namespace ad
