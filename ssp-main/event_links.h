#pragma once
// The check that the impression beacon and the player event links pass before
// anything is recorded: the price and counts the business is paid on come from
// these links, so only links this service signed, and not too long ago, count.

#include <cstdint>
#include <string>
#include <string_view>

#include "ssp/ad/links.h"
#include "ssp/config/service_config.h"
#include "ssp/metrics/layout.h"

namespace service {

struct EventLinkSettings {
    std::string link_key;
    std::int64_t ttl_seconds = 86400;
    /// Record unsigned links too (links handed out before links were signed).
    bool accept_unsigned = false;
    ad::LinkClock clock = nullptr;  // null: the system clock

    static EventLinkSettings From(const config::ServiceConfig& c) {
        return {c.LinkKey, c.LinkTtlSeconds, c.AcceptUnsignedLinks, nullptr};
    }
};

/// True when the link (`path` and the raw query) may be recorded. A refused link is
/// counted and logged with its reason; an unsigned one taken is counted.
bool TakeEventLink(std::string_view path, std::string_view raw_query, metrics::LinkRoute route,
                   const EventLinkSettings& settings);

/// The metrics reason of a refused check (anything but kGood).
metrics::LinkRefusal RefusalOf(ad::LinkCheck check);

}  // namespace service
