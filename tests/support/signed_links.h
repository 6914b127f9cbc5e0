#pragma once
// Beacon and player event links as the service signs them, for tests that send
// them by hand: path "?" query "&t=" issue time "&sig=" HMAC-SHA256 (lower-case
// hex) of everything before "&sig=". Written apart from the service's own signing
// so that the tests also hold it to this form.

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

namespace testsupport {

/// The key ServiceProcess gives the service (ORVANE_LINK_KEY).
inline constexpr std::string_view kTestLinkKey = "test-link-key";

/// Seconds since the epoch, as the service's links count them.
inline std::int64_t Now() { return static_cast<std::int64_t>(std::time(nullptr)); }

/// A request id, in UUID form, that no other call in any process makes: the service
/// takes a beacon once per request, impression and bidder for the whole link lifetime,
/// so tests that share the store must not send each other's beacons.
inline std::string FreshRequestId() {
    static std::atomic<unsigned> calls{0};
    const auto now = static_cast<unsigned long long>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    char text[40];
    std::snprintf(text, sizeof text, "%08x-%04x-4%03x-8%03x-%012llx", static_cast<unsigned>(::getpid()),
                  calls.fetch_add(1) & 0xffffu, static_cast<unsigned>(now >> 48) & 0xfffu,
                  static_cast<unsigned>(now >> 36) & 0xfffu, now & 0xffffffffffffULL);
    return text;
}

/// `path` "?" `query`, signed with `key` as issued at `issued_at` (default: now).
inline std::string SignedEventTarget(std::string_view path, std::string_view query,
                                     std::int64_t issued_at = Now(), std::string_view key = kTestLinkKey) {
    std::string target(path);
    target += '?';
    target += query;
    target += "&t=" + std::to_string(issued_at);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
         reinterpret_cast<const unsigned char*>(target.data()), target.size(), mac, &len);
    static constexpr char kDigits[] = "0123456789abcdef";
    target += "&sig=";
    for (unsigned i = 0; i < len; ++i) {
        target += kDigits[mac[i] >> 4];
        target += kDigits[mac[i] & 0xf];
    }
    return target;
}

}  // namespace testsupport
