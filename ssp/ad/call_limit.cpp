#include "ssp/ad/call_limit.h"

#include <algorithm>

namespace ad {

namespace {
constexpr Clock::duration kMostAfterBidders = std::chrono::milliseconds(250);
}  // namespace

std::int64_t CallLimit(std::int64_t tmax, std::int64_t tmax_max) {
    return tmax > 0 ? std::min(tmax, tmax_max) : tmax_max;
}

Clock::duration AfterBidders(Clock::duration request_deadline) {
    return std::min(kMostAfterBidders, request_deadline / 4);
}

std::int64_t LimitWithin(std::int64_t limit, Clock::time_point now, Clock::time_point bidders_end) {
    if (now >= bidders_end) {
        return 0;
    }
    // Whole milliseconds only: a call given less than one is not worth making.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(bidders_end - now).count();
    return std::min<std::int64_t>(limit, left);
}

}  // namespace ad
