#pragma once
// A browser's own bid request seldom knows its address, and may lack its user
// agent: the route fills them in from the connection before any DSP sees it.

#include <string>
#include <string_view>

namespace openrtb {

/// What the connection tells about the device.
struct ConnectionDevice {
    std::string_view ua;    // the User-Agent header; empty: none
    std::string_view ip;    // the client's IPv4 address as text; empty: none
    std::string_view ipv6;  // or its IPv6 address
};

/// The request `text` (a JSON object a parser accepted) with "device"."ua" set
/// from `from` when the device has no "ua", and "ip" or "ipv6" set when it has
/// neither; a request without "device" gets one holding them. Every other byte
/// stays as it came; nothing to add gives `text` itself.
std::string FillDevice(std::string_view text, const ConnectionDevice& from);

}  // namespace openrtb
