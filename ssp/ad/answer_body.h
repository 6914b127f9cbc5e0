#pragma once
// The bodies the ad request endpoint answers with: one JSON object and a line feed.

#include <map>
#include <string>
#include <string_view>

#include "ssp/customapi/response.h"

namespace ad {

/// {"ads":{...}} with the winners under their impression ids, in ascending byte
/// order of the ids, each written as customapi::WriteResponse writes it.
std::string AdsBody(const std::map<std::string, customapi::CustomResponse>& ads);

/// {"message":"..."} for a request that was refused.
std::string MessageBody(std::string_view message);

}  // namespace ad
