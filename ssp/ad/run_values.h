#pragma once
// The values one ad request's run derives once and hands to every step after it:
// statistics rows, the links in the winning creatives and the VAST wrappers.

#include <cstdint>
#include <string>
#include <string_view>

#include "ssp/customapi/request.h"

namespace ad {

struct RunValues {
    std::string request_id;    // version 4 UUID, lower-case canonical text
    std::string banner_type;   // "banner", "video", "audio", "native" or empty
    std::string site_id;       // the site's id as given; empty without a site
    std::int64_t zone_id = 0;  // site_id as a decimal integer, else 0
};

/// "banner", else "video", else "audio", else "native", else empty: the first kind
/// of creative the impression asks for.
std::string BannerType(const customapi::Impression& imp);

/// The run's values for `req` (which has at least one impression) and `request_id`.
RunValues DeriveRunValues(const customapi::CustomRequest& req, std::string request_id);

/// A random (version 4) UUID in its 36-character text form, from the system's
/// cryptographic random source. A failing source ends the process: ids that
/// could repeat would merge the statistics of different requests.
std::string NewRequestId();

/// The text form of 16 random bytes with the version and variant bits set.
std::string UuidV4Text(const unsigned char (&bytes)[16]);

}  // namespace ad
