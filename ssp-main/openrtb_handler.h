#pragma once
// POST "/openrtb2/auction": the OpenRTB entry. Ad servers, header-bidding servers
// and other exchanges post a standard bid request; the caller's account decides
// which DSPs are asked, each receives the request as it came with only the
// route's own changes, and the winners come back as a standard bid response.

#include "ssp-main/handler.h"
#include "ssp/redisClient/redis_client.h"

namespace service {

/// 401 for a missing or unknown key where keys are required; 400
/// {"message":...} naming the field of a body that is not a bid request (or
/// does not inflate); 403 for a request of no account; 204 without a body when
/// nothing won; else 200 with the bid response. JSON answers as "application/json".
/// The pipeline's edges and the tmax margin are taken from the settings current
/// when the route is made.
Handler processOpenRtbAuction(redisClient::RedisClient& store);

}  // namespace service
