/*
 * Turns the verdict of ad::CheckEventLink into a yes or no, counting refusals and tolerated
 * unsigned links per route; a good link passes without a count here.
 */
#include "ssp-main/event_links.h"

#include "ssp/logger/logger.h"
#include "ssp/metrics/metrics.h"

namespace service {

metrics::LinkRefusal RefusalOf(ad::LinkCheck check) {
    switch (check) {
        case ad::LinkCheck::kUnsigned:
            return metrics::LinkRefusal::kUnsigned;
        case ad::LinkCheck::kExpired:
            return metrics::LinkRefusal::kExpired;
        // Also takes kGood and any result added later, so a new one counts as a bad signature
        // until it has its own case.
        default:
            return metrics::LinkRefusal::kBadSignature;
    }
}

bool TakeEventLink(std::string_view path, std::string_view raw_query, metrics::LinkRoute route,
                   const EventLinkSettings& settings) {
    const std::int64_t now = settings.clock ? settings.clock() : ad::SystemLinkClock();
    const ad::LinkCheck check =
        ad::CheckEventLink(path, raw_query, settings.link_key, now, settings.ttl_seconds);
    if (check == ad::LinkCheck::kGood) {
        return true;
    }
    // The setting waives only a missing signature: an expired or wrongly signed link is still
    // refused.
    if (check == ad::LinkCheck::kUnsigned && settings.accept_unsigned) {
        metrics::CountUnsignedLinkTaken(route);
        return true;
    }
    metrics::CountLinkRefused(route, RefusalOf(check));
    // Indexed by the refusal's metrics::Index, so the order must match that of LinkRefusal.
    static constexpr std::string_view kReasons[] = {"unsigned", "bad_signature", "expired"};
    SSP_LOG("event link refused (" + std::string(kReasons[metrics::Index(RefusalOf(check))]) + "):", path);
    return false;
}

}  // namespace service
