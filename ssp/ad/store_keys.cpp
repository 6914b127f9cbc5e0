#include "ssp/ad/store_keys.h"

#include <openssl/evp.h>

#include <algorithm>

#include "ssp/blowfishClient/blowfish.h"
#include "ssp/redisClient/key_space.h"
#include "ssp/textfmt/textfmt.h"

namespace ad {
namespace {

constexpr std::size_t kUuidLength = 36;
constexpr std::size_t kDigestHexDigits = 32;

// Earlier releases joined the bid's texts: "<adid>-<cid>-<id>" and "<adid>-<cid>-over<id>".
// Those documents live 60 s, so a key of that form is still read for a transition.
// Any key of a prefixed kind has a ":", which this form refuses; the country tables
// have no "-". The limits keep log lines and store calls small.
constexpr std::size_t kLegacyKeyMax = 256;

void AppendField(std::string& out, std::string_view text) {
    // Length first: no text can run into the next one.
    textfmt::AppendUint(out, text.size());
    out += ':';
    out += text;
}

std::string AdDigest(const customapi::CustomResponse& w) {
    std::string fields;
    textfmt::AppendInt(fields, w.Bidderid);
    fields += ';';
    AppendField(fields, w.Imp);
    AppendField(fields, w.AdID);
    AppendField(fields, w.CID);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (EVP_Digest(fields.data(), fields.size(), md, &len, EVP_sha256(), nullptr) != 1) {
        len = 0;  // cannot happen with the default provider; the key then stays unreadable
    }
    std::string hex = blowfishClient::ToHex(std::string_view(reinterpret_cast<const char*>(md), len));
    hex.resize(kDigestHexDigits, '0');
    return hex;
}

std::string MakeKey(std::string_view prefix, std::string_view request_id, const customapi::CustomResponse& w) {
    std::string key(prefix);
    key += request_id;
    key += ':';
    key += AdDigest(w);
    return key;
}

bool LowerHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

// The canonical text of a version 4 UUID in lower case, as NewRequestId makes it.
bool UuidV4(std::string_view s) {
    if (s.size() != kUuidLength) {
        return false;
    }
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != '-' : !LowerHex(s[i])) {
            return false;
        }
    }
    return s[14] == '4' && (s[19] == '8' || s[19] == '9' || s[19] == 'a' || s[19] == 'b');
}

bool CurrentKey(std::string_view key, std::string_view prefix) {
    if (key.size() != prefix.size() + kUuidLength + 1 + kDigestHexDigits || !key.starts_with(prefix)) {
        return false;
    }
    key.remove_prefix(prefix.size());
    return UuidV4(key.substr(0, kUuidLength)) && key[kUuidLength] == ':' &&
           std::all_of(key.begin() + kUuidLength + 1, key.end(), LowerHex);
}

bool LegacyText(std::string_view key) {
    return !key.empty() && key.size() <= kLegacyKeyMax && std::all_of(key.begin(), key.end(), [](char c) {
               return c >= 0x20 && c <= 0x7e && c != ':';
           });
}

}  // namespace

std::string DocumentKey(std::string_view request_id, const customapi::CustomResponse& w) {
    return MakeKey(redisClient::kDocumentPrefix, request_id, w);
}

std::string OverlayKey(std::string_view request_id, const customapi::CustomResponse& w) {
    return MakeKey(redisClient::kOverlayPrefix, request_id, w);
}

KeyForm CheckDocumentKey(std::string_view key) {
    if (CurrentKey(key, redisClient::kDocumentPrefix)) {
        return KeyForm::kCurrent;
    }
    if (LegacyText(key) && std::count(key.begin(), key.end(), '-') >= 2) {
        return KeyForm::kLegacy;
    }
    return KeyForm::kRefused;
}

KeyForm CheckOverlayKey(std::string_view key) {
    if (CurrentKey(key, redisClient::kOverlayPrefix)) {
        return KeyForm::kCurrent;
    }
    const std::size_t first_dash = key.find('-');
    if (LegacyText(key) && first_dash != std::string_view::npos &&
        key.find("-over", first_dash + 1) != std::string_view::npos) {
        return KeyForm::kLegacy;
    }
    return KeyForm::kRefused;
}

}  // namespace ad
