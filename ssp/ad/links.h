#pragma once
// The links the service hands out, leading back to itself.
//
// Win, billing and loss links are relays: the service later requests the URL
// they carry. They end with "&sig=" and an HMAC-SHA256 of their path and query,
// so that only links this service built make it send requests.
//
// The impression beacon and the player event links are recorded as the wins and
// counts the business is paid on, so they are signed too, and carry the time they
// were issued ("&t=", seconds since the epoch, just before "&sig=") so that they
// expire: a changed price, bidder or request id fails the signature.

#include <cstdint>
#include <string>
#include <string_view>

#include "ssp/config/service_config.h"
#include "ssp/customapi/response.h"

namespace ad {

/// Seconds since the epoch.
using LinkClock = std::int64_t (*)();

/// The system clock's seconds since the epoch.
std::int64_t SystemLinkClock();

struct LinkSettings {
    std::string public_host;
    std::uint16_t https_port = 8979;  // carried by the win and loss links
    std::string link_key;             // signs the relay, beacon and player event links
    LinkClock clock = nullptr;        // issue time of beacons and event links; null: the system clock

    static LinkSettings From(const config::ServiceConfig& c) {
        return {c.PublicHost, c.HttpsPort, c.LinkKey};
    }
};

/// "/imp_url": the impression beacon of a winner, with its issue time and signature.
std::string ImpressionLink(const LinkSettings& s, const customapi::CustomResponse& winner,
                           std::string_view request_id, std::string_view banner_type, std::int64_t zone_id);

/// The same with `won_price` (per thousand, in the exchange's currency) in place
/// of the winner's own price, for a winner that bid in another currency.
std::string ImpressionLink(const LinkSettings& s, const customapi::CustomResponse& winner,
                           std::string_view request_id, std::string_view banner_type, std::int64_t zone_id,
                           double won_price);

/// "/win_notice" with the winner's win URL after macro substitution, signed.
std::string WinLink(const LinkSettings& s, const customapi::CustomResponse& winner, std::string_view nurl);

/// "/billing_notice" with the winner's billing URL after macro substitution, signed. With
/// `request_id` (the auction's), the link names its sale, which relays once: a bidder's
/// response id need not be unique.
std::string BillingLink(const LinkSettings& s, const customapi::CustomResponse& winner,
                        std::string_view burl, std::string_view request_id = {});

/// "/loss_notice" for a losing seat: the bid response's id, the slot's bidder id
/// and the seat's loss URL after macro substitution, signed.
std::string LossLink(const LinkSettings& s, std::string_view response_id, std::int64_t bidder_id,
                     std::string_view lurl);

/// "/vast_wrapper" carrying the document's store key (see store_keys.h).
std::string DocumentLink(const LinkSettings& s, std::string_view key);

/// "/VastWrapper" carrying the overlay's store key.
std::string OverlayLink(const LinkSettings& s, std::string_view key);

/// "/vast_tracking" for one player event of the ad `ad` (its request id and ad digest,
/// which the one-shot events are counted once per), with its issue time and signature.
std::string TrackingLink(const LinkSettings& s, std::string_view site_id, std::int64_t bidder_id,
                         std::string_view ad, std::string_view event);

/// Checks a relay link as received: `path` (e.g. "/win_notice") and the raw,
/// still encoded query. True when the query ends with "&sig=" and the 64 lower-case
/// hex digits of the HMAC-SHA256 under `link_key` of path "?" query-before-"&sig=".
/// Compares in constant time; an empty key accepts nothing.
bool VerifyRelayLink(std::string_view path, std::string_view raw_query, std::string_view link_key);

/// What a received link is found to be.
enum class LinkCheck {
    kGood,
    kUnsigned,      // no "sig" field at all: a link handed out before links were signed
    kBadSignature,  // a signature that is not this service's over this path and query
    kExpired,       // signed, but issued longer ago than the lifetime allows
};

/// Checks a relay link as VerifyRelayLink does, telling an unsigned link from a
/// wrongly signed one.
LinkCheck CheckRelayLink(std::string_view path, std::string_view raw_query, std::string_view link_key);

/// Checks a beacon or player event link as received (`path` and the raw query): its
/// signature as for the relays, then its "t" field, the last before "sig", against
/// `now`: a link issued more than `ttl_seconds` before `now` is expired. A signed
/// query without a "t" field is a bad signature: this service never issues one.
LinkCheck CheckEventLink(std::string_view path, std::string_view raw_query, std::string_view link_key,
                         std::int64_t now, std::int64_t ttl_seconds);

/// Signs a beacon or player event query as the service does: returns `query` +
/// "&t=" + `issued_at` + "&sig=" + the HMAC-SHA256 under `link_key` of `path` "?"
/// and the query with its "t" field, in 64 lower-case hex digits.
std::string SignEventQuery(std::string_view path, std::string_view query, std::string_view link_key,
                           std::int64_t issued_at);

}  // namespace ad
