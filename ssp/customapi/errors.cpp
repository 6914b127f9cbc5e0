/*
 * Gives the impression errors a Boost error category with readable messages, and defines the
 * shared constants that callers compare against.
 */
#include "ssp/customapi/errors.h"

#include <string>

namespace customapi {

namespace {

class ImpErrorCategoryImpl final : public boost::system::error_category {
  public:
    const char* name() const noexcept override { return "customapi"; }

    std::string message(int ev) const override {
        // Without a default label, compilers that warn about unhandled enumerators can point to an
        // ImpError added without a message.
        switch (static_cast<ImpError>(ev)) {
            case ImpError::kNoID:
                return "CustomRequest: impression ID missing";
            case ImpError::kMultiAssets:
                return "CustomRequest: impression has multiple assets";
            case ImpError::kVideoNoMimes:
                return "CustomRequest: video has no mimes";
            case ImpError::kVideoNoProtocols:
                return "CustomRequest: video protocols missing";
        }
        // Reached for a number outside the enum, such as 0.
        return "CustomRequest: unknown error";
    }
};

}  // namespace

const boost::system::error_category& ImpErrorCategory() {
    // Created on the first call, so it already exists when the constants below are initialized
    // through make_error_code. There must be one instance, because categories compare by address.
    static const ImpErrorCategoryImpl category;
    return category;
}

// The header's extern declarations give these const objects external linkage; without them each
// would be private to this source file.
const boost::system::error_code ErrInvalidImpNoID = make_error_code(ImpError::kNoID);
const boost::system::error_code ErrInvalidImpMultiAssets = make_error_code(ImpError::kMultiAssets);
const boost::system::error_code ErrInvalidVideoNoMimes = make_error_code(ImpError::kVideoNoMimes);
const boost::system::error_code ErrInvalidVideoNoProtocols = make_error_code(ImpError::kVideoNoProtocols);

}  // namespace customapi
