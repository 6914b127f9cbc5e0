/*
 * Hashes a presented key into the lower-case form that loaded accounts are indexed by, and cuts
 * the token out of an Authorization value. The token is a view into the argument, so the header's
 * storage must outlive it.
 */
#include "ssp/accounts/key_digest.h"

#include <openssl/sha.h>

#include <cctype>

namespace accounts {

std::string KeyDigest(std::string_view key) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(key.data()), key.size(), digest);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex(2 * SHA256_DIGEST_LENGTH, '0');
    for (std::size_t i = 0; i < SHA256_DIGEST_LENGTH; ++i) {
        hex[2 * i] = kHex[digest[i] >> 4];
        hex[2 * i + 1] = kHex[digest[i] & 0xf];
    }
    return hex;
}

std::string_view BearerToken(std::string_view authorization) {
    constexpr std::string_view kScheme = "bearer";
    // Needs at least seven characters, which also keeps rest.front() below off an empty view.
    if (authorization.size() <= kScheme.size()) {
        return {};
    }
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(authorization[i])) != kScheme[i]) {
            return {};
        }
    }
    std::string_view rest = authorization.substr(kScheme.size());
    if (rest.front() != ' ') {
        return {};
    }
    while (!rest.empty() && rest.front() == ' ') {
        rest.remove_prefix(1);
    }
    while (!rest.empty() && (rest.back() == ' ' || rest.back() == '\t')) {
        rest.remove_suffix(1);
    }
    // One token only: "Bearer a b" gives an empty view, not "a".
    if (rest.find_first_of(" \t") != std::string_view::npos) {
        return {};
    }
    return rest;
}

}  // namespace accounts
