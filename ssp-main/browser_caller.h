#pragma once
// Bid requests a page sends itself (Prebid.js in the visitor's browser): which
// origins may read the answers, and where the visitor's address comes from.

#include <boost/asio/ip/address.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ssp-main/handler.h"
#include "ssp/accounts/accounts.h"
#include "ssp/curl/destination_policy.h"

namespace service {

/// The proxies whose X-Forwarded-For is believed: addresses and CIDR ranges.
struct TrustedProxies {
    std::vector<curl::AllowEntry> ranges;
};

/// Parses ORVANE_TRUSTED_PROXIES: comma-separated IPv4/IPv6 addresses and CIDR
/// ranges ("10.0.0.0/8", "fd00::/8"); empty text trusts none. Host names and
/// ports are refused. Nothing, with `error` set, when an entry is not understood.
std::optional<TrustedProxies> ParseTrustedProxies(std::string_view text, std::string& error);

/// The visitor's address: the connection's peer, unless the peer is a trusted
/// proxy; then X-Forwarded-For read from the right, the first address that is
/// not itself a trusted proxy (an entry that is no address stops the walk at
/// what was found before it).
boost::asio::ip::address ClientAddress(const boost::asio::ip::address& peer, std::string_view forwarded_for,
                                       const TrustedProxies& proxies);

/// Whether `origin` (the Origin header) is one of the account's "origins",
/// compared without regard to ASCII case.
bool OriginListed(const accounts::Account& account, std::string_view origin);

/// Access-Control-Allow-Origin `origin` and Access-Control-Allow-Credentials "true".
void AllowOrigin(HttpResponse& answer, std::string_view origin);

/// The answer to a CORS preflight (OPTIONS): 204; for a listed origin, the
/// allowed origin and credentials, the method POST, the request headers a page
/// may send (Content-Type, Content-Encoding, Authorization) and a max age. The
/// origin must be listed by `keyed` (the account of the key in the query), or,
/// where `all` requires no keys, by any of its accounts (the request itself is
/// then matched against its own account). Always "Vary: Origin".
HttpResponse PreflightAnswer(const HttpRequest& request, const accounts::Accounts* all,
                             const accounts::Account* keyed);

}  // namespace service
