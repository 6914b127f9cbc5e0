/*
 * Decides whether an outgoing connection may go to a given address and port, and parses the allow
 * list that can widen or narrow that decision. Check normalizes the connected address, tests it
 * against the service's own listeners, then either classifies it by built-in ranges or searches
 * the allow list. ParseAllowList produces the entries that SetAllowList stores, and name entries
 * and URL hosts are both lower-cased so that plain comparison works. The active policy sits behind
 * one atomic pointer: configure a policy fully, then install it, because readers get it as const.
 */
#include "ssp/curl/destination_policy.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <charconv>
#include <memory>
#include <mutex>

namespace curl {

namespace ip = boost::asio::ip;

namespace {

// Indexed by the numeric value of Refusal with no bounds check, as is kTexts, so both arrays must
// keep the enum's order and grow with it.
constexpr std::array<std::string_view, 10> kLabels{
    "",          "loopback",  "private",     "link_local", "unique_local",
    "multicast", "broadcast", "unspecified", "not_listed", "own_listener",
};
constexpr std::array<std::string_view, 10> kTexts{
    "",
    "loopback address",
    "private address",
    "link-local address",
    "unique-local address",
    "multicast address",
    "broadcast address",
    "unspecified address",
    "not in ORVANE_DSP_ALLOW",
    "one of this service's own listeners",
};

Refusal ClassifyV4(const ip::address_v4& a) {
    const std::uint32_t v = a.to_uint();
    const auto in = [v](std::uint32_t network, unsigned bits) { return (v >> (32 - bits)) == (network >> (32 - bits)); };
    if (in(0x00000000, 8)) {
        return Refusal::kUnspecified;  // "this network": 0.0.0.0 reaches this machine
    }
    if (in(0x7f000000, 8)) {
        return Refusal::kLoopback;
    }
    if (in(0x0a000000, 8) || in(0xac100000, 12) || in(0xc0a80000, 16) || in(0x64400000, 10)) {
        return Refusal::kPrivate;
    }
    if (in(0xa9fe0000, 16)) {
        return Refusal::kLinkLocal;
    }
    if (in(0xe0000000, 4)) {
        return Refusal::kMulticast;
    }
    if (v == 0xffffffff) {
        return Refusal::kBroadcast;
    }
    return Refusal::kNone;
}

ip::address_v4 V4At(const ip::address_v6::bytes_type& b, std::size_t i, bool inverted = false) {
    ip::address_v4::bytes_type out{};
    for (std::size_t k = 0; k < 4; ++k) {
        // The complement is computed as an int, so the cast back to a byte matters: 0x80 becomes
        // 0x7f.
        out[k] = static_cast<unsigned char>(inverted ? ~b[i + k] : b[i + k]);
    }
    return ip::address_v4(out);
}

// The range is half open: byte `from` is tested, byte `to` is not.
bool Zero(const ip::address_v6::bytes_type& b, std::size_t from, std::size_t to) {
    return std::all_of(b.begin() + from, b.begin() + to, [](unsigned char c) { return c == 0; });
}

// The IPv4 address an IPv6 address stands for, when it embeds one.
std::optional<ip::address_v4> EmbeddedV4(const ip::address_v6& a) {
    const auto b = a.to_bytes();
    if (Zero(b, 0, 10) && b[10] == 0xff && b[11] == 0xff) {
        return V4At(b, 12);  // ::ffff:a.b.c.d, IPv4-mapped
    }
    if (Zero(b, 0, 8) && b[8] == 0xff && b[9] == 0xff && Zero(b, 10, 12)) {
        return V4At(b, 12);  // ::ffff:0:a.b.c.d, IPv4-translated
    }
    if (Zero(b, 0, 12) && !(Zero(b, 12, 15) && b[15] <= 1)) {
        return V4At(b, 12);  // ::a.b.c.d, IPv4-compatible (not :: or ::1)
    }
    if (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && Zero(b, 4, 12)) {
        return V4At(b, 12);  // 64:ff9b::/96, NAT64
    }
    // The IPv4 address follows the two prefix bytes directly: 2002:7f00:1:: holds 7f 00 00 01 and
    // is judged as 127.0.0.1.
    if (b[0] == 0x20 && b[1] == 0x02) {
        return V4At(b, 2);  // 2002::/16, 6to4
    }
    if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x00 && b[3] == 0x00) {
        return V4At(b, 12, true);  // 2001::/32, Teredo: the client's address, inverted
    }
    return std::nullopt;
}

Refusal ClassifyV6(const ip::address_v6& a) {
    // The embedded address settles the verdict, so 64:ff9b::a00:1 is private because it carries
    // 10.0.0.1. The IPv6 ranges below are reached only when nothing is embedded.
    if (auto v4 = EmbeddedV4(a)) {
        return ClassifyV4(*v4);
    }
    const auto b = a.to_bytes();
    if (Zero(b, 0, 16)) {
        return Refusal::kUnspecified;
    }
    if (Zero(b, 0, 15) && b[15] == 1) {
        return Refusal::kLoopback;
    }
    // The mask keeps the top two bits of the second byte, so this /10 covers fe80 to febf; fec0 to
    // feff falls through to the site-local test below.
    if (b[0] == 0xfe && (b[1] & 0xc0) == 0x80) {
        return Refusal::kLinkLocal;
    }
    if ((b[0] & 0xfe) == 0xfc) {
        return Refusal::kUniqueLocal;
    }
    if (b[0] == 0xff) {
        return Refusal::kMulticast;
    }
    if ((b[0] == 0xfe && (b[1] & 0xc0) == 0xc0) ||  // fec0::/10, site-local
        (b[0] == 0x00 && b[1] == 0x64 && b[2] == 0xff && b[3] == 0x9b && b[4] == 0x00 && b[5] == 0x01)) {
        return Refusal::kPrivate;  // 64:ff9b:1::/48, NAT64 for local use
    }
    return Refusal::kNone;
}

// An IPv4-mapped address is the IPv4 address it maps: a connection to it
// reaches that address.
ip::address Normal(const ip::address& a) {
    // Only the mapped form is rewritten. Other embedding forms stay IPv6, so an IPv4 range in an
    // allow list does not match them, although ClassifyV6 still looks inside them.
    if (a.is_v6() && a.to_v6().is_v4_mapped()) {
        return ip::make_address_v4(ip::v4_mapped, a.to_v6());
    }
    return a;
}

// Whether the first `bits` bits of `a` and `network` agree; both of one family.
bool InRange(const ip::address& a, const ip::address& network, unsigned bits) {
    if (a.is_v4() != network.is_v4()) {
        return false;
    }
    if (a.is_v4()) {
        // A /0 matches every IPv4 address, and it needs its own branch because the shift below
        // would be by 32 bits, which is undefined.
        if (bits == 0) {
            return true;
        }
        return (a.to_v4().to_uint() >> (32 - bits)) == (network.to_v4().to_uint() >> (32 - bits));
    }
    const auto x = a.to_v6().to_bytes();
    const auto y = network.to_v6().to_bytes();
    for (std::size_t i = 0; i < 16 && bits > 0; ++i) {
        // Whole bytes are compared first, then the remainder. For a /10, the first byte uses mask
        // 0xff and the second takes 2 bits with mask 0xc0; later bytes are not looked at.
        const unsigned take = std::min(bits, 8u);
        const auto mask = static_cast<unsigned char>(0xff << (8 - take));
        if ((x[i] & mask) != (y[i] & mask)) {
            return false;
        }
        bits -= take;
    }
    return true;
}

unsigned FullPrefix(const ip::address& a) { return a.is_v4() ? 32 : 128; }

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// The URL's host as a list compares it: lower case, without the brackets of an
// IPv6 literal or a final dot.
std::string HostKey(std::string_view host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    if (!host.empty() && host.back() == '.') {
        host.remove_suffix(1);
    }
    return Lower(host);
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) {
        s.remove_prefix(1);
    }
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) {
        s.remove_suffix(1);
    }
    return s;
}

bool ParsePort(std::string_view text, std::uint16_t& port) {
    unsigned n = 0;
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole text must be consumed, so "80x" fails, as does 70000 by range. Zero is rejected
    // because a zero port in an entry means any port. On failure `port` is left unchanged.
    if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || n == 0 || n > 65535) {
        return false;
    }
    port = static_cast<std::uint16_t>(n);
    return true;
}

// A host name: labels of letters, digits, "-" and "_", the last not a number
// (such a "name" is an IPv4 address in some spelling).
bool ValidName(std::string_view name) {
    if (name.empty() || name.size() > 253) {
        return false;
    }
    std::string_view last;
    std::size_t start = 0;
    for (;;) {
        const auto dot = name.find('.', start);
        const auto label = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (label.empty() || label.size() > 63 || !std::all_of(label.begin(), label.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_';
            })) {
            return false;
        }
        last = label;
        if (dot == std::string_view::npos) {
            break;
        }
        start = dot + 1;
    }
    // Judging only the last label refuses "127.1" while "1.example.com" passes.
    return !std::all_of(last.begin(), last.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// An address or "address/bits"; false when `text` is neither.
bool ParseRange(std::string_view text, AllowEntry& entry) {
    const auto slash = text.find('/');
    boost::system::error_code ec;
    const auto address = ip::make_address(std::string(text.substr(0, slash)), ec);
    if (ec) {
        return false;
    }
    entry.kind = AllowEntry::Kind::kRange;
    entry.network = Normal(address);
    entry.prefix = FullPrefix(entry.network);
    if (slash == std::string_view::npos) {
        return true;
    }
    if (entry.network != address) {
        return false;  // a range written in IPv4-mapped form: write it as IPv4
    }
    const std::string_view bits = text.substr(slash + 1);
    unsigned n = 0;
    const auto [ptr, err] = std::from_chars(bits.data(), bits.data() + bits.size(), n);
    if (bits.empty() || err != std::errc() || ptr != bits.data() + bits.size() || n > entry.prefix) {
        return false;
    }
    entry.prefix = n;
    return true;
}

std::optional<AllowEntry> ParseEntry(std::string_view text) {
    AllowEntry entry;
    std::string_view host = text;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        host = text.substr(1, close - 1);
        const std::string_view after = text.substr(close + 1);
        if (!after.empty() && (!after.starts_with(':') || !ParsePort(after.substr(1), entry.port))) {
            return std::nullopt;
        }
        // Brackets are for IPv6 only. The mapped form is refused here too, since ParseRange has
        // already turned it into IPv4.
        if (!ParseRange(host, entry) || !entry.network.is_v6()) {
            return std::nullopt;
        }
        return entry;
    }
    // Exactly one colon means a port follows, because an IPv6 literal has at least two. An
    // unbracketed "fd00::1:8080" is therefore read entirely as an address, with any port allowed.
    if (std::count(text.begin(), text.end(), ':') == 1) {
        const auto colon = text.find(':');
        host = text.substr(0, colon);
        if (!ParsePort(text.substr(colon + 1), entry.port)) {
            return std::nullopt;
        }
    }
    if (ParseRange(host, entry)) {
        return entry;
    }
    if (host.find_first_of(":/") != std::string_view::npos) {
        return std::nullopt;
    }
    std::string name = Lower(host);
    if (!name.empty() && name.back() == '.') {
        name.pop_back();
    }
    if (name.starts_with("*.")) {
        if (!ValidName(std::string_view(name).substr(2))) {
            return std::nullopt;
        }
        entry.kind = AllowEntry::Kind::kSuffix;
        // The leading dot is kept, "*.example.com" becoming ".example.com", so that
        // "badexample.com" cannot match the suffix.
        entry.name = name.substr(1);
        return entry;
    }
    if (!ValidName(name)) {
        return std::nullopt;
    }
    entry.kind = AllowEntry::Kind::kName;
    entry.name = std::move(name);
    return entry;
}

bool SameAddress(const ip::address& a, const ip::address& b) {
    if (a.is_v4() != b.is_v4()) {
        return false;
    }
    // Comparing an IPv6 address object directly would include its scope id, and fe80::1 on an
    // interface would then differ from the same address without one.
    return a.is_v4() ? a == b : a.to_v6().to_bytes() == b.to_v6().to_bytes();  // scope ids aside
}

}  // namespace

std::string_view RefusalLabel(Refusal r) { return kLabels[static_cast<std::size_t>(r)]; }

std::string_view RefusalText(Refusal r) { return kTexts[static_cast<std::size_t>(r)]; }

Refusal ClassifyAddress(const ip::address& address) {
    return address.is_v4() ? ClassifyV4(address.to_v4()) : ClassifyV6(address.to_v6());
}

std::string DestinationText(const ip::address& address, std::uint16_t port) {
    const std::string text = address.to_string();
    return (address.is_v6() ? "[" + text + "]" : text) + ":" + std::to_string(port);
}

std::string RefusedLine(std::string_view destination, Refusal r) {
    std::string line = "refused destination ";
    line.append(destination).append(": ").append(RefusalText(r));
    return line;
}

// All or nothing: the first bad entry clears those already parsed and sets the error. Empty text,
// a doubled comma and a trailing comma all count as an empty entry.
AllowList ParseAllowList(std::string_view text) {
    AllowList list;
    std::size_t start = 0;
    for (;;) {
        const auto comma = text.find(',', start);
        const std::string_view raw =
            Trim(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        auto entry = raw.empty() ? std::nullopt : ParseEntry(raw);
        if (!entry) {
            list.entries.clear();
            list.error = raw.empty() ? "empty entry in \"" + std::string(text) + "\""
                                     : "not a host name, address or range with an optional port: \"" +
                                           std::string(raw) + "\"";
            return list;
        }
        list.entries.push_back(std::move(*entry));
        if (comma == std::string_view::npos) {
            return list;
        }
        start = comma + 1;
    }
}

void DestinationPolicy::SetAllowList(std::vector<AllowEntry> entries) {
    // Must run before the move below empties `entries`. An empty list still counts as set, and
    // then Check allows nothing.
    needs_host_name_ = std::any_of(entries.begin(), entries.end(),
                                   [](const AllowEntry& e) { return e.kind != AllowEntry::Kind::kRange; });
    allow_ = std::move(entries);
}

void DestinationPolicy::SetOwnListeners(std::vector<std::uint16_t> ports, std::vector<ip::address> local) {
    // Port zero names no listener, so it is dropped rather than matched.
    std::erase(ports, std::uint16_t{0});
    own_ports_ = std::move(ports);
    local_.clear();
    for (const auto& a : local) {
        local_.push_back(Normal(a));
    }
}

// Expects an address already passed through Normal, as the stored local addresses are. With no
// ports set it is false for every address.
bool DestinationPolicy::OwnListener(const ip::address& address, std::uint16_t port) const {
    if (std::find(own_ports_.begin(), own_ports_.end(), port) == own_ports_.end()) {
        return false;
    }
    const Refusal kind = ClassifyAddress(address);
    if (kind == Refusal::kLoopback || kind == Refusal::kUnspecified) {
        return true;
    }
    return std::any_of(local_.begin(), local_.end(), [&](const ip::address& a) { return SameAddress(a, address); });
}

// Normalizes the address itself because callers may pass a mapped one. The entry's port is not
// considered.
bool RangeHolds(const AllowEntry& range, const ip::address& address) {
    return range.kind == AllowEntry::Kind::kRange && InRange(Normal(address), range.network, range.prefix);
}

Refusal DestinationPolicy::Check(std::string_view host, const ip::address& connected, std::uint16_t port) const {
    const ip::address address = Normal(connected);
    // Comes before the allow list so that no entry can open one of the service's own ports.
    if (OwnListener(address, port)) {
        return Refusal::kOwnListener;
    }
    if (!allow_) {
        return ClassifyAddress(address);
    }
    const std::string key = needs_host_name_ ? HostKey(host) : std::string();
    // One matching entry is enough, so order does not matter. An entry for another port is
    // skipped, not a refusal: "a.com:8080" says nothing about port 443, and a later entry may
    // still allow it.
    for (const AllowEntry& e : *allow_) {
        if (e.port != 0 && e.port != port) {
            continue;
        }
        switch (e.kind) {
            case AllowEntry::Kind::kName:
                if (key == e.name) {
                    return Refusal::kNone;
                }
                break;
            case AllowEntry::Kind::kSuffix:
                // The key must be longer than the suffix: "a.example.com" matches ".example.com",
                // while "example.com" itself does not.
                if (key.size() > e.name.size() && key.ends_with(e.name)) {
                    return Refusal::kNone;
                }
                break;
            case AllowEntry::Kind::kRange:
                if (InRange(address, e.network, e.prefix)) {
                    return Refusal::kNone;
                }
                break;
        }
    }
    return Refusal::kNotListed;
}

namespace {

// The slot starts at the default policy, so a reader never finds a null pointer, even before
// anything is installed.
std::atomic<const DestinationPolicy*>& CurrentSlot() {
    static const DestinationPolicy default_policy;
    static std::atomic<const DestinationPolicy*> slot{&default_policy};
    return slot;
}

}  // namespace

const DestinationPolicy& CurrentDestinationPolicy() { return *CurrentSlot().load(std::memory_order_acquire); }

void InstallDestinationPolicy(DestinationPolicy policy) {
    static std::mutex mu;
    // Policies are never removed, so references handed out earlier stay valid. Holding them by
    // pointer also keeps their addresses fixed when the vector grows; each install adds one for
    // the life of the process.
    static std::vector<std::unique_ptr<const DestinationPolicy>> kept;
    std::lock_guard lock(mu);
    kept.push_back(std::make_unique<const DestinationPolicy>(std::move(policy)));
    // The release store pairs with the acquire load in CurrentDestinationPolicy, so a thread that
    // sees the new pointer also sees the finished policy. Storing under the lock leaves the last
    // one added as the current one.
    CurrentSlot().store(kept.back().get(), std::memory_order_release);
}

}  // namespace curl
