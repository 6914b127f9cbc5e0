/*
 * Runs the request checks one after another and returns at the first failure, so later checks may
 * rely on earlier ones having passed. Failures travel as small numeric codes tied to one shared
 * category object, which turns a number into its message only when asked.
 */
#include "ssp/validate/validate.h"

#include <string>

#include "ssp/customapi/validate.h"

namespace validate {

namespace {

class RequestErrorCategoryImpl final : public boost::system::error_category {
  public:
    const char* name() const noexcept override { return "validate"; }

    // A number outside the enum, such as 0 or 99, matches no case and gets the general text after
    // the switch.
    std::string message(int ev) const override {
        switch (static_cast<RequestError>(ev)) {
            case RequestError::kNoID:
                return "CustomRequest: request ID missing";
            case RequestError::kNoTMax:
                return "CustomRequest: tmax missing";
            case RequestError::kNoImpressions:
                return "CustomRequest: request has no impressions";
            case RequestError::kImpressionFormat:
                return "CustomRequest: impression Format Error";
        }
        return "CustomRequest: invalid request";
    }
};

}  // namespace

// Boost compares categories without an id by address, so every code must refer to this one object.
const boost::system::error_category& RequestErrorCategory() {
    static const RequestErrorCategoryImpl category;
    return category;
}

std::vector<boost::system::error_code> ValidateRequest(const customapi::CustomRequest& req) {
    if (req.ID.empty()) {
        return {make_error_code(RequestError::kNoID)};
    }
    // Only zero counts as missing: a negative budget passes.
    if (req.TMax == 0) {
        return {make_error_code(RequestError::kNoTMax)};
    }
    if (req.Imp.empty()) {
        return {make_error_code(RequestError::kNoImpressions)};
    }
    // One refused impression fails the whole request, and those after it are not looked at.
    for (const auto& imp : req.Imp) {
        if (customapi::Validate(imp)) {
            return {make_error_code(RequestError::kImpressionFormat)};
        }
    }
    return {};
}

}  // namespace validate
