#pragma once
// API keys are kept as SHA-256 digests only: the accounts file never holds a key.

#include <string>
#include <string_view>

namespace accounts {

/// The SHA-256 digest of `key` as 64 lower-case hexadecimal digits, as
/// `printf %s KEY | sha256sum` prints it.
std::string KeyDigest(std::string_view key);

/// The token of an "Authorization: Bearer <token>" header value (the scheme in
/// any letter case); empty when the value is not one.
std::string_view BearerToken(std::string_view authorization);

}  // namespace accounts
