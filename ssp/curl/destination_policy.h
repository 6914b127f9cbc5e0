#pragma once
// Where outgoing calls (bidder calls, notice relays and the redirects they
// follow) may connect. The check is made on the address actually connected,
// after name resolution, so a name that resolves to a refused address does not
// pass, whatever it resolved to before.
//
// Without an allow list, addresses of this machine and of private networks are
// refused and public ones allowed; with one (ORVANE_DSP_ALLOW), only what it
// lists. The service's own listening ports on this machine are never a
// destination.

#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace curl {

/// Why a destination is refused; kNone: allowed.
enum class Refusal {
    kNone,
    kLoopback,     // 127.0.0.0/8, ::1
    kPrivate,      // RFC 1918, 100.64.0.0/10, fec0::/10, 64:ff9b:1::/48
    kLinkLocal,    // 169.254.0.0/16, fe80::/10
    kUniqueLocal,  // fc00::/7
    kMulticast,    // 224.0.0.0/4, ff00::/8
    kBroadcast,    // 255.255.255.255
    kUnspecified,  // 0.0.0.0/8, ::
    kNotListed,    // an allow list is set and names neither the host nor the address
    kOwnListener,  // one of this service's own listening ports on this machine
};

/// The metric label of a refusal: "loopback", "private", ..., "own_listener".
std::string_view RefusalLabel(Refusal r);
/// The log text of a refusal: "loopback address", ...
std::string_view RefusalText(Refusal r);

/// What the default policy thinks of `address`, the IPv4 address inside an
/// IPv4-mapped, IPv4-compatible, NAT64, 6to4 or Teredo IPv6 address included.
Refusal ClassifyAddress(const boost::asio::ip::address& address);

/// "127.0.0.1:80", "[::1]:80".
std::string DestinationText(const boost::asio::ip::address& address, std::uint16_t port);

/// The service-log line of a refused call: "refused destination 127.0.0.1:80:
/// loopback address".
std::string RefusedLine(std::string_view destination, Refusal r);

/// One entry of an allow list.
struct AllowEntry {
    enum class Kind {
        kName,    // the host name as the URL names it
        kSuffix,  // "*.example.com": any name ending in ".example.com"
        kRange,   // an address or CIDR range
    };
    Kind kind = Kind::kName;
    std::string name;  // lower case; for kSuffix the ".example.com" part
    boost::asio::ip::address network;
    unsigned prefix = 0;     // bits of `network` that count
    std::uint16_t port = 0;  // zero: any port
};

struct AllowList {
    std::vector<AllowEntry> entries;
    std::string error;  // empty when every entry was understood
};

/// Parses a comma-separated list: host names ("dsp.example.com",
/// "*.example.com"), IPv4 and IPv6 addresses and CIDR ranges ("10.0.0.0/8",
/// "fd00::/8"), each with an optional ":port" (an IPv6 address or range in
/// brackets then: "[fd00::1]:8080"). Blanks around entries are ignored; an empty
/// entry or one that is none of these is an error naming it.
AllowList ParseAllowList(std::string_view text);

/// Whether `address` (an IPv4-mapped IPv6 address counting as its IPv4 one) lies
/// in the range of a kRange entry; false for the other kinds.
bool RangeHolds(const AllowEntry& range, const boost::asio::ip::address& address);

class DestinationPolicy {
  public:
    /// The default: no allow list, no listeners of our own known.
    DestinationPolicy() = default;

    /// Only what `entries` lists is allowed.
    void SetAllowList(std::vector<AllowEntry> entries);
    /// The ports this service listens on and the addresses of this machine's
    /// interfaces: a connection to one of those ports at one of those addresses,
    /// a loopback or an unspecified address is refused whatever the list says.
    void SetOwnListeners(std::vector<std::uint16_t> ports, std::vector<boost::asio::ip::address> local);

    /// Whether Check needs the host name of the URL (the list names hosts).
    bool NeedsHostName() const { return needs_host_name_; }

    /// The verdict on connecting to `address`:`port` for a URL whose host is
    /// `host` (a name or an address literal, brackets allowed).
    Refusal Check(std::string_view host, const boost::asio::ip::address& address, std::uint16_t port) const;

  private:
    bool OwnListener(const boost::asio::ip::address& address, std::uint16_t port) const;

    std::optional<std::vector<AllowEntry>> allow_;
    bool needs_host_name_ = false;
    std::vector<std::uint16_t> own_ports_;
    std::vector<boost::asio::ip::address> local_;
};

/// The process-wide policy every client of this package applies. Until one is
/// installed it is the default one.
const DestinationPolicy& CurrentDestinationPolicy();

/// Installs the process-wide policy. Call at start-up, before the loops run (a
/// replaced policy is kept alive, so a call still reading it is safe).
void InstallDestinationPolicy(DestinationPolicy policy);

}  // namespace curl
