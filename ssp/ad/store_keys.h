#pragma once
// The store keys of a winner's VAST document and overlay markup, and the check the
// VAST routes make on a key before they read it.
//
// A key is made from the run's own request id, which no caller chooses, so one
// ad request cannot overwrite what another stored. The ad's ids go in as a digest:
// the key then has one fixed shape, which the routes check character by character.

#include <string>
#include <string_view>

#include "ssp/customapi/response.h"

namespace ad {

/// "orvane:vast:doc:" request id ":" ad digest. `request_id` is the run's (a version 4
/// UUID in lower case); the digest is 32 lower-case hex digits of the SHA-256 of the
/// winner's bidder id, impression id, AdID and CID.
std::string DocumentKey(std::string_view request_id, const customapi::CustomResponse& w);

/// "orvane:vast:overlay:" request id ":" ad digest, as DocumentKey.
std::string OverlayKey(std::string_view request_id, const customapi::CustomResponse& w);

enum class KeyForm {
    kRefused,  // not a key of the route's kind: answered as not found, the store not asked
    kCurrent,  // made by DocumentKey or OverlayKey
    kLegacy,   // the unprefixed form of earlier releases, read as it is
};

/// What "/vast_wrapper" may look up for the decoded `key`.
KeyForm CheckDocumentKey(std::string_view key);

/// What "/VastWrapper" may look up for the decoded `key`.
KeyForm CheckOverlayKey(std::string_view key);

}  // namespace ad
