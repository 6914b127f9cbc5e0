/*
 * Checks run in a fixed order and the first failure is returned, so an impression with several
 * faults reports just one.
 */
#include "ssp/customapi/validate.h"

namespace customapi {

int assetCount(const Impression& imp) {
    return (imp.Banner ? 1 : 0) + (imp.Video ? 1 : 0) + (imp.Native ? 1 : 0);
}

boost::system::error_code Validate(const Impression& imp) {
    if (imp.ID.empty()) {
        return ErrInvalidImpNoID;
    }
    if (assetCount(imp) > 1) {
        return ErrInvalidImpMultiAssets;
    }
    if (imp.Video) {
        return Validate(*imp.Video);
    }
    return {};
}

boost::system::error_code Validate(const Video& video) {
    if (video.Mimes.empty()) {
        return ErrInvalidVideoNoMimes;
    }
    // Either field is enough: protocol 0 with protocols {2, 3} passes, as does protocol 2 with an
    // empty list.
    if (video.Protocol == 0 && video.Protocols.empty()) {
        return ErrInvalidVideoNoProtocols;
    }
    return {};
}

}  // namespace customapi
