#pragma once
// Shallow checks of one impression: an id, at most one kind of creative, and a
// video that names its mimes and protocols.

#include <boost/system/error_code.hpp>

#include "ssp/customapi/errors.h"
#include "ssp/customapi/request.h"

namespace customapi {

/// How many of Banner, Video and Native are present (0 to 3). Audio is not counted.
int assetCount(const Impression& imp);

/// No error, ErrInvalidImpNoID, ErrInvalidImpMultiAssets or the video's error.
boost::system::error_code Validate(const Impression& imp);

/// No error, ErrInvalidVideoNoMimes or ErrInvalidVideoNoProtocols.
boost::system::error_code Validate(const Video& video);

}  // namespace customapi
