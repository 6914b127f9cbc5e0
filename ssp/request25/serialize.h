#pragma once

#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>
#include <string>

#include "ssp/request25/bid_request.h"

namespace request25 {

/// Appends the JSON bytes a bidder receives for `br`. Keys holding an empty value
/// (0, "", an empty list, an absent record) are left out, except the request's id
/// and at, each impression's id and metric ([] when empty), each metric's type,
/// an audio's mimes (null when empty) and a native request's assets. Defaults are
/// stored into the objects as they are written, so they stay for later calls:
/// a video's sequence and linearity and an audio's sequence become 1 when 0, a
/// deal's at becomes 2 when 0. Fails only for a NaN or infinite number, which JSON
/// cannot carry (`out` then holds them as null).
boost::system::error_code AppendJson(std::string& out, BidRequest& br);

/// The same as a new string.
boost::system::result<std::string> Serialize(BidRequest& br);

}  // namespace request25
