#pragma once
// Reading an ad request body.

#include <boost/system/error_code.hpp>
#include <boost/system/result.hpp>
#include <string_view>

#include "ssp/customapi/request.h"

namespace customapi {

/// Reads the first JSON value of `body` into `out`; bytes after that value are
/// never looked at. Keys match their field exactly or else without regard to
/// letter case; unknown keys are skipped whatever they hold; null leaves a field
/// as it is (an optional record or integer, or a list, becomes absent). A value of
/// the wrong type, a fraction or out-of-range number for an integer, a syntax error
/// or an empty body fail the decode, and `out` must then be discarded. Invalid
/// UTF-8 inside strings is kept as U+FFFD. The literal null leaves `out` untouched.
boost::system::error_code DecodeRequest(std::string_view body, CustomRequest& out);

/// The same, returning a new request.
boost::system::result<CustomRequest> DecodeRequest(std::string_view body);

/// Why a well-formed body did not decode.
enum class DecodeError {
    kEmptyBody = 1,
    kWrongType,
    kOutOfRange,
};

const boost::system::error_category& DecodeErrorCategory();

inline boost::system::error_code make_error_code(DecodeError e) {
    return {static_cast<int>(e), DecodeErrorCategory()};
}

}  // namespace customapi
