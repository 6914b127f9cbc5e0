#pragma once
// How long an ad request may wait for its bidders. A bidder call is limited by
// the request's tmax within the service's ceiling, and every call ends before
// the request's own deadline, whatever the caller's numbers say.

#include <chrono>
#include <cstdint>

namespace ad {

using Clock = std::chrono::steady_clock;

/// A bidder call's limit in milliseconds: `tmax` when it is positive and at most
/// `tmax_max`, else `tmax_max` (a request may send a negative tmax, which asks
/// for no limit).
std::int64_t CallLimit(std::int64_t tmax, std::int64_t tmax_max);

/// The part of a request's deadline kept for what follows its bidder calls (the
/// auction, the rewriting and the storing of the winners): a quarter of
/// `request_deadline`, at most 250 ms.
Clock::duration AfterBidders(Clock::duration request_deadline);

/// The limit in milliseconds of a call that starts at `now` when the request's
/// bidder calls must have ended at `bidders_end`: `limit`, or less when less is
/// left; 0 when nothing is left, and the call is not made.
std::int64_t LimitWithin(std::int64_t limit, Clock::time_point now, Clock::time_point bidders_end);

}  // namespace ad
