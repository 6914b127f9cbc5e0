#pragma once
// An OpenRTB 2.5/2.6 bid request as an upstream (an ad server, a header-bidding
// server, another exchange) sends it: checked, with the few values the route
// reads taken out. The text itself is what the DSPs receive, edited (dsp_body.h).

#include <cstdint>
#include <optional>
#include <string>

#include "ssp/customapi/request.h"

namespace openrtb {

struct UpstreamRequest {
    std::string text;                 // the request as received (inflated)
    std::string id;                   // "id": goes back in the answer
    std::optional<std::int64_t> tmax;  // "tmax", when given
    std::string publisher_id;         // site, app or dooh "publisher"."id"; empty without one
    /// What the request rows and the run's values read, in the ad request's
    /// records: the site's id, domain, page and ref; the device's type, os, ip,
    /// ua, language, make, model and geo country; the user's yob and gender; and
    /// each impression's id, bidfloor and kinds of creative (banner, video, audio,
    /// native: present or not). Never what a DSP receives.
    customapi::CustomRequest row;
};

/// Checks `text` as a bid request and reads it into `out`. Returns the empty
/// text, or the reason it is not a valid bid request, naming the field
/// ("BidRequest: imp[1].id: duplicate").
std::string DecodeBidRequest(std::string text, UpstreamRequest& out);

}  // namespace openrtb
