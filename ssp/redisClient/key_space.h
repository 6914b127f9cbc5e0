#pragma once
// What the service keeps in its Redis database, one key space per kind.
//
// Every kind the service writes has a prefix of its own under "orvane:", so that a
// route that reads one kind can check a key it was handed before it asks the store,
// and can never be pointed at another kind. New kinds get a prefix here.
//
//   orvane:vast:doc:<request id>:<ad digest>      VAST documents (60 s), /vast_wrapper
//   orvane:vast:overlay:<request id>:<ad digest>  overlay markup (60 s), /VastWrapper
//   orvane:rollup:lease                           the roll-up lease (ssp/rollup)
//   orvane:seen:imp:<digest>                      beacons taken (link lifetime), /imp_url
//   orvane:seen:bill:<digest>                     billing links relayed, /billing_notice
//   orvane:seen:event:<digest>                    one-shot player events taken, /vast_tracking
//   country_1 ... country_4                       country tables, provisioned by the
//                                                 operator under these names (ssp/clickClient)
//
// The country tables keep their unprefixed names, as operators provision them under
// those; the lease's name is the one docs/operations.md gives operators. Releases before the prefixes stored documents
// under "<adid>-<cid>-<id>" and overlays under "<adid>-<cid>-over<id>"; see
// ad::CheckDocumentKey for how those are still served.

#include <string_view>

namespace redisClient {

inline constexpr std::string_view kServicePrefix = "orvane:";
inline constexpr std::string_view kDocumentPrefix = "orvane:vast:doc:";
inline constexpr std::string_view kOverlayPrefix = "orvane:vast:overlay:";
inline constexpr std::string_view kSeenPrefix = "orvane:seen:";
inline constexpr std::string_view kSeenImpressionPrefix = "orvane:seen:imp:";
inline constexpr std::string_view kSeenBillingPrefix = "orvane:seen:bill:";
inline constexpr std::string_view kSeenEventPrefix = "orvane:seen:event:";

}  // namespace redisClient
