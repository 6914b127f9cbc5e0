/*
 * Finds the client address of a request that came through proxies, and answers CORS preflights for
 * origins that accounts list. Configuration text first becomes a list of ranges, and that list
 * then decides how far back through the forwarded header the search goes. The functions keep no
 * state between calls.
 */
#include "ssp-main/browser_caller.h"

#include <boost/beast/core/string.hpp>

namespace service {

namespace http = boost::beast::http;
namespace ip = boost::asio::ip;

namespace {

bool Trusted(const TrustedProxies& proxies, const ip::address& address) {
    for (const curl::AllowEntry& range : proxies.ranges) {
        if (curl::RangeHolds(range, address)) {
            return true;
        }
    }
    return false;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

}  // namespace

std::optional<TrustedProxies> ParseTrustedProxies(std::string_view text, std::string& error) {
    TrustedProxies proxies;
    if (Trim(text).empty()) {
        return proxies;
    }
    curl::AllowList list = curl::ParseAllowList(text);
    if (!list.error.empty()) {
        error = list.error;
        return std::nullopt;
    }
    for (curl::AllowEntry& e : list.entries) {
        // The shared list syntax can express more than a proxy list may hold, so one entry of
        // another kind, or with a port, refuses the whole text.
        if (e.kind != curl::AllowEntry::Kind::kRange || e.port != 0) {
            error = "only addresses and CIDR ranges, without ports, name proxies";
            return std::nullopt;
        }
        proxies.ranges.push_back(std::move(e));
    }
    return proxies;
}

ip::address ClientAddress(const ip::address& peer, std::string_view forwarded_for,
                          const TrustedProxies& proxies) {
    ip::address client = peer;
    while (Trusted(proxies, client) && !forwarded_for.empty()) {
        const std::size_t comma = forwarded_for.rfind(',');
        const std::string_view entry =
            Trim(comma == std::string_view::npos ? forwarded_for : forwarded_for.substr(comma + 1));
        forwarded_for = comma == std::string_view::npos ? std::string_view() : forwarded_for.substr(0, comma);
        boost::system::error_code ec;
        const ip::address next = ip::make_address(std::string(entry), ec);
        if (ec) {
            break;
        }
        client = next;
    }
    if (client.is_v6() && client.to_v6().is_v4_mapped()) {
        return ip::make_address_v4(ip::v4_mapped, client.to_v6());
    }
    return client;
}

bool OriginListed(const accounts::Account& account, std::string_view origin) {
    // A missing header arrives here as empty text, which must not match an empty list entry.
    if (origin.empty()) {
        return false;
    }
    for (const std::string& listed : account.origins) {
        if (boost::beast::iequals(listed, origin)) {
            return true;
        }
    }
    return false;
}

void AllowOrigin(HttpResponse& answer, std::string_view origin) {
    // Echoes the caller's spelling, not the listed one, because browsers compare this value
    // exactly and reject "*" with credentials.
    answer.set(http::field::access_control_allow_origin, origin);
    answer.set(http::field::access_control_allow_credentials, "true");
}

HttpResponse PreflightAnswer(const HttpRequest& request, const accounts::Accounts* all,
                             const accounts::Account* keyed) {
    HttpResponse answer = MakeResponse(request, http::status::no_content, {}, {});
    // Set before the decision, so that refusals carry it too and caches keep origins apart.
    answer.set(http::field::vary, "Origin");
    const auto header = request.find(http::field::origin);
    const std::string_view origin =
        header == request.end() ? std::string_view() : std::string_view(header->value());
    bool listed = false;
    // A known account decides alone; another account's origin does not help it.
    if (keyed != nullptr) {
        listed = OriginListed(*keyed, origin);
    } else if (all != nullptr && !all->KeysRequired()) {
        for (const accounts::Account& a : all->accounts) {
            listed = listed || OriginListed(a, origin);
        }
    }
    if (listed) {
        AllowOrigin(answer, origin);
        answer.set(http::field::access_control_allow_methods, "POST");
        answer.set(http::field::access_control_allow_headers,
                   "Content-Type, Content-Encoding, Authorization");
        answer.set(http::field::access_control_max_age, "600");
    }
    return answer;
}

}  // namespace service
