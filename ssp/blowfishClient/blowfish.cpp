#include "ssp/blowfishClient/blowfish.h"

// The low-level Blowfish calls work without loading OpenSSL's legacy provider,
// which EVP would need for this cipher; they are deprecated in OpenSSL 3, not gone.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/blowfish.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ssp/logger/logger.h"

namespace blowfishClient {
namespace {

constexpr std::size_t kBlock = 8;
constexpr std::size_t kMaxKey = 56;

// The key schedule costs hundreds of block encryptions, and the process uses the
// same two price keys for its whole life: keep a few schedules per thread.
constexpr std::size_t kCachedKeys = 4;

struct Schedule {
    std::string key;
    BF_KEY bf{};
    bool ready = false;
};

const BF_KEY& ScheduleFor(std::string_view key) {
    thread_local Schedule cache[kCachedKeys];
    thread_local std::size_t next = 0;
    for (const Schedule& s : cache) {
        if (s.ready && s.key == key) {
            return s.bf;
        }
    }
    Schedule& s = cache[next];
    next = (next + 1) % kCachedKeys;
    s.key.assign(key);
    BF_set_key(&s.bf, static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(key.data()));
    s.ready = true;
    return s.bf;
}

}  // namespace

std::string BlowfishEncrypt(std::string_view pt, std::string_view key) {
    if (key.empty() || key.size() > kMaxKey) {
        SSP_LOG("crypto/blowfish: invalid key size " + std::to_string(key.size()));
        return {};
    }
    const BF_KEY& bf = ScheduleFor(key);
    const std::size_t pad = kBlock - pt.size() % kBlock;
    std::string buf(pt);
    buf.append(pad, static_cast<char>(pad));
    std::string out(buf.size(), '\0');
    for (std::size_t i = 0; i < buf.size(); i += kBlock) {
        BF_ecb_encrypt(reinterpret_cast<const unsigned char*>(buf.data() + i),
                       reinterpret_cast<unsigned char*>(out.data() + i), &bf, BF_ENCRYPT);
    }
    return out;
}

std::string ToHex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(bytes.size() * 2, '\0');
    char* o = out.data();
    for (unsigned char c : bytes) {
        *o++ = kDigits[c >> 4];
        *o++ = kDigits[c & 0xf];
    }
    return out;
}

}  // namespace blowfishClient
