#pragma once
// The checks an ad request must pass before any bid request is built.

#include <boost/system/error_code.hpp>
#include <vector>

#include "ssp/customapi/request.h"

namespace validate {

/// Checks, in this order, that the request has an id, a non-zero tmax, at least
/// one impression, and impressions that pass customapi::Validate. Returns no error
/// when it passes, else exactly one: the first failing check. An impression's own
/// error is not passed on ("CustomRequest: impression Format Error").
std::vector<boost::system::error_code> ValidateRequest(const customapi::CustomRequest& req);

enum class RequestError {
    kNoID = 1,
    kNoTMax,
    kNoImpressions,
    kImpressionFormat,
};

const boost::system::error_category& RequestErrorCategory();

inline boost::system::error_code make_error_code(RequestError e) {
    return {static_cast<int>(e), RequestErrorCategory()};
}

}  // namespace validate
