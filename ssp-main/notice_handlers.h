#pragma once
// The impression beacon and the three notice relays ("/imp_url", "/win_notice",
// "/billing_notice", "/loss_notice"). Every answer is 200 with an empty body, except
// a relay link that this service did not sign, which is refused with 403. A beacon
// that this service did not sign, or that has expired, records nothing but is
// still answered 200: a page must not show a broken image.

#include <chrono>
#include <string>

#include "ssp-main/event_links.h"
#include "ssp-main/handler.h"
#include "ssp-main/seen_once.h"
#include "ssp/curl/client.h"

namespace service {

struct RelaySettings {
    /// Key of the signature that every relay link carries.
    std::string link_key;
    /// The relayed GET: redirects, connect limit and the whole-call limit.
    curl::Options options = DefaultRelayOptions();

    static curl::Options DefaultRelayOptions() {
        curl::Options o;
        o.timeout = std::chrono::seconds(10);
        o.connect_timeout = std::chrono::seconds(30);
        o.max_redirects = 10;
        return o;
    }
};

/// "/imp_url": records one win with one impression, when the beacon passes TakeEventLink
/// and its ad was not recorded before (see seen_once.h).
Handler processImpUrl(EventLinkSettings settings, SeenSettings seen);

/// "/win_notice": relays the Base64 URL of "nurl".
Handler processWinnotice(RelaySettings settings);

/// "/billing_notice": relays the Base64 URL of "burl", once per link.
Handler processBillingnotice(RelaySettings settings, SeenSettings seen);

/// "/loss_notice": logs "id" and "bidderid", relays the Base64 URL of "lurl".
Handler processLossnotice(RelaySettings settings);

}  // namespace service
