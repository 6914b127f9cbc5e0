/*
 * Walks the system's interface list once and converts its IPv4 and IPv6 entries to Asio addresses,
 * skipping other families.
 */
#include "ssp/curl/local_addresses.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstring>

namespace curl {

std::vector<boost::asio::ip::address> LocalAddresses() {
    namespace ip = boost::asio::ip;
    std::vector<ip::address> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return out;
    }
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        // An interface without an address has a null pointer here.
        if (i->ifa_addr == nullptr) {
            continue;
        }
        if (i->ifa_addr->sa_family == AF_INET) {
            const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
            out.emplace_back(ip::address_v4(ntohl(in->sin_addr.s_addr)));
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            const auto* in6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
            ip::address_v6::bytes_type bytes;
            // IPv6 bytes are in network order on both sides, so they are copied unchanged.
            std::memcpy(bytes.data(), &in6->sin6_addr, bytes.size());
            out.emplace_back(ip::address_v6(bytes));
        }
    }
    ::freeifaddrs(list);
    return out;
}

}  // namespace curl
