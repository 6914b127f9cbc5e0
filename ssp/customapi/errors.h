#pragma once
// The impression-level validation errors. They are fixed values for the life of
// the process so that callers can compare against them.

#include <boost/system/error_code.hpp>

namespace customapi {

enum class ImpError {
    kNoID = 1,
    kMultiAssets,
    kVideoNoMimes,
    kVideoNoProtocols,
};

const boost::system::error_category& ImpErrorCategory();

inline boost::system::error_code make_error_code(ImpError e) {
    return {static_cast<int>(e), ImpErrorCategory()};
}

/// "CustomRequest: impression ID missing"
extern const boost::system::error_code ErrInvalidImpNoID;
/// "CustomRequest: impression has multiple assets"
extern const boost::system::error_code ErrInvalidImpMultiAssets;
/// "CustomRequest: video has no mimes"
extern const boost::system::error_code ErrInvalidVideoNoMimes;
/// "CustomRequest: video protocols missing"
extern const boost::system::error_code ErrInvalidVideoNoProtocols;

}  // namespace customapi
