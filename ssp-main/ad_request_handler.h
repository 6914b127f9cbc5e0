#pragma once
// POST "/ssp_request": the ad request endpoint.

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "ssp-main/handler.h"
#include "ssp-main/publisher_keys.h"
#include "ssp/ad/pipeline.h"
#include "ssp/customapi/request.h"
#include "ssp/redisClient/redis_client.h"

namespace service {

struct AdOutcome {
    ad::PipelineOutput output;        // empty when the request was refused
    boost::system::error_code error;  // the first validation error
};

/// Validates `req` and, when it passes, runs the ad request through the pipeline.
/// Thousands of requests wait on bidders at once, so this layer's coroutine frame
/// holds no copy of the request: await the call at once, while `req` is alive.
boost::asio::awaitable<AdOutcome> getAD(customapi::CustomRequest&& req, const ad::PipelineEdges& edges);

/// The same sold by `caller` (sale_terms.h): supply chain, floors and currencies.
boost::asio::awaitable<AdOutcome> getAD(customapi::CustomRequest&& req, const ad::PipelineEdges& edges,
                                        const Caller& caller);

/// The route's handler: 400 {"message":"Request Error"} for a body that does not
/// decode, 400 with the first validation message, else 200 {"ads":{...}}; every
/// answer as "application/json". The pipeline's edges are built once, from the
/// settings current when the route is made.
Handler processRequest(redisClient::RedisClient& store);

}  // namespace service
