#pragma once
// What is counted, and where each count lives in a thread's cells.
//
// Every count is one 64-bit cell; a histogram is kHistogramCells cells. The cells
// of all threads share this one layout, so merging them is a plain sum.

#include <cstddef>

#include "ssp/metrics/histogram.h"

namespace metrics {

/// Distinct DSP ids that get a label of their own; later ids share "other".
inline constexpr std::size_t kDspIdsKept = 64;
/// Slots per DSP block: the kept ids and "other".
inline constexpr std::size_t kDspSlots = kDspIdsKept + 1;
inline constexpr std::size_t kOtherDspSlot = kDspIdsKept;

enum class AdOutcome : std::size_t { kWithAds, kWithoutAds, kRejected };
inline constexpr std::size_t kAdOutcomes = 3;

/// How one bidder call ended.
enum class DspAnswer : std::size_t { kBid, kNoBid, kTimeout, kTransportError, kHttpError, kOversized };
inline constexpr std::size_t kDspAnswers = 6;

enum class NoticeKind : std::size_t { kWin, kBilling, kLoss };
inline constexpr std::size_t kNoticeKinds = 3;

/// Why the destination policy refused an outgoing call; the labels are
/// kRefusedReasonNames in metrics.cpp.
inline constexpr std::size_t kRefusedReasons = 9;

enum class VastAnswer : std::size_t { kServed, kNotFound };
inline constexpr std::size_t kVastAnswers = 2;

/// The VAST route that refused a store key: "/vast_wrapper" or "/VastWrapper".
enum class KeyRoute : std::size_t { kDocument, kOverlay };
inline constexpr std::size_t kKeyRoutes = 2;

/// The raw statistics tables, in the order requests, responses, wins, VAST events.
enum class Table : std::size_t { kRequests, kResponses, kWins, kVast };
inline constexpr std::size_t kTables = 4;

/// Why an ad request's API key was refused.
enum class KeyRefusal : std::size_t { kMissing, kUnknown };
inline constexpr std::size_t kKeyRefusals = 2;

/// Why a bid was kept out of an auction, in the order of ad::BidRejection.
inline constexpr std::size_t kBidRejections = 7;

enum class Dependency : std::size_t { kRedis, kClickHouse };
inline constexpr std::size_t kDependencies = 2;

/// The stage of a connection whose deadline passed: its request head (the TLS
/// handshake included), its request body, or the writing of its answer.
enum class ConnectionStage : std::size_t { kHead, kBody, kWrite };
inline constexpr std::size_t kConnectionStages = 3;

/// The routes that check the service's own signed links on arrival; the labels
/// are kLinkRouteNames in metrics.cpp.
enum class LinkRoute : std::size_t { kImpression, kVastTracking, kWin, kBilling, kLoss };
inline constexpr std::size_t kLinkRoutes = 5;

/// Why such a link was refused (or, for kUnsigned, taken while unsigned links are accepted).
enum class LinkRefusal : std::size_t { kUnsigned, kBadSignature, kExpired };
inline constexpr std::size_t kLinkRefusals = 3;

namespace cell {

// One DSP slot's block.
inline constexpr std::size_t kDspCalls = 0;
inline constexpr std::size_t kDspAnswered = kDspCalls + 1;  // + DspAnswer
inline constexpr std::size_t kDspBids = kDspAnswered + kDspAnswers;
inline constexpr std::size_t kDspWins = kDspBids + 1;
inline constexpr std::size_t kDspWonMicros = kDspWins + 1;  // won prices, millionths
inline constexpr std::size_t kDspLatency = kDspWonMicros + 1;
inline constexpr std::size_t kDspStride = kDspLatency + kHistogramCells;

inline constexpr std::size_t kAdRequests = 0;  // + AdOutcome
inline constexpr std::size_t kAdLatency = kAdRequests + kAdOutcomes;
inline constexpr std::size_t kDsp = kAdLatency + kHistogramCells;              // + slot * kDspStride
inline constexpr std::size_t kNoticesRelayed = kDsp + kDspSlots * kDspStride;  // + NoticeKind
inline constexpr std::size_t kNoticesRefused = kNoticesRelayed + kNoticeKinds;
inline constexpr std::size_t kBidderCallsRefused = kNoticesRefused + kNoticeKinds;  // + reason
inline constexpr std::size_t kRelaysRefused = kBidderCallsRefused + kRefusedReasons;  // + reason
inline constexpr std::size_t kBeacons = kRelaysRefused + kRefusedReasons;
inline constexpr std::size_t kPlayerEvents = kBeacons + 1;
inline constexpr std::size_t kVastDocuments = kPlayerEvents + 1;              // + VastAnswer
inline constexpr std::size_t kVastUnsold = kVastDocuments + kVastAnswers;
inline constexpr std::size_t kInsertLatency = kVastUnsold + 1;  // + table * kHistogramCells
inline constexpr std::size_t kDependencyErrors = kInsertLatency + kTables * kHistogramCells;  // + Dependency
inline constexpr std::size_t kDependencyRtt = kDependencyErrors + kDependencies;  // + dep * kHistogramCells
inline constexpr std::size_t kRollupRuns = kDependencyRtt + kDependencies * kHistogramCells;
inline constexpr std::size_t kRollupFailures = kRollupRuns + 1;
inline constexpr std::size_t kKeysRefused = kRollupFailures + 1;  // + KeyRefusal
inline constexpr std::size_t kBidsRejected = kKeysRefused + kKeyRefusals;  // + rejection
inline constexpr std::size_t kUnattributed = kBidsRejected + kBidRejections;
inline constexpr std::size_t kConnectionsTimedOut = kUnattributed + 1;  // + ConnectionStage
inline constexpr std::size_t kStoreKeysRefused = kConnectionsTimedOut + kConnectionStages;  // + KeyRoute
inline constexpr std::size_t kLinksRefused = kStoreKeysRefused + kKeyRoutes;  // + route * kLinkRefusals + reason
inline constexpr std::size_t kUnsignedLinksTaken = kLinksRefused + kLinkRoutes * kLinkRefusals;  // + route
inline constexpr std::size_t kLinksRepeated = kUnsignedLinksTaken + kLinkRoutes;  // + route
inline constexpr std::size_t kSeenUnchecked = kLinksRepeated + kLinkRoutes;       // + route
inline constexpr std::size_t kCount = kSeenUnchecked + kLinkRoutes;

}  // namespace cell

template <class E>
constexpr std::size_t Index(E e) {
    return static_cast<std::size_t>(e);
}

}  // namespace metrics
