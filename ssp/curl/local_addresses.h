#pragma once

#include <boost/asio/ip/address.hpp>
#include <vector>

namespace curl {

/// The IPv4 and IPv6 addresses of this machine's interfaces now (getifaddrs);
/// empty when they cannot be read.
std::vector<boost::asio::ip::address> LocalAddresses();

}  // namespace curl
