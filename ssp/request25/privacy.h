#pragma once
// Where the privacy signals of an ad request reach a bidder. OpenRTB 2.5 has no
// keys of its own for them, so 2.5 buyers read them from the extensions that the
// industry agreed on; OpenRTB 2.6 gave them keys of their own:
//
//   signal                      2.5 (and every other version)   2.6
//   regs.gdpr                   regs.ext.gdpr                   regs.gdpr
//   regs.ccpa (US privacy)      regs.ext.us_privacy             regs.us_privacy
//   user.consent                user.consent, user.ext.consent  user.consent
//
// Members the publisher put in regs.ext and user.ext (gpp, gpp_sid, ...) travel
// unchanged, and one it set itself is never overwritten.

#include <cstdint>
#include <string>
#include <string_view>

#include "ssp/customapi/raw_json.h"
#include "ssp/customapi/request.h"
#include "ssp/request25/bid_request.h"

namespace request25 {

/// The OpenRTB layout a bidder entry's "ver" asks for.
enum class Layout { kOpenRtb25, kOpenRtb26 };

/// "2.6" asks for the 2.6 layout; every other version gets the 2.5 one, which is
/// what the service sends them.
Layout LayoutFor(std::string_view ver);

/// regs.ext for the 2.5 layout: `ext` with "gdpr" (when not 0) and "us_privacy"
/// (when not empty) added unless already there. Empty when there is nothing.
std::string RegsExt25(const customapi::RawJson& ext, std::int64_t gdpr, std::string_view us_privacy);

/// user.ext for the 2.5 layout: `ext` with "consent" (when not empty) added
/// unless already there. Empty when there is nothing.
std::string UserExt25(const customapi::RawJson& ext, std::string_view consent);

/// The request's signals and both layouts' extension texts, made once per request.
PrivacySignals PrivacyOf(const customapi::CustomRequest& req);

/// Puts the request's signals (kept in br.Privacy by FormCommonObjects) where
/// `layout` wants them; called before each bidder's serialisation, so one bid
/// request serves bidders of both layouts.
void PlacePrivacy(BidRequest& br, Layout layout);

}  // namespace request25
