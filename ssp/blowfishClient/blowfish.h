#pragma once
// Blowfish price encryption for the notice macros.

#include <string>
#include <string_view>

namespace blowfishClient {

/// Encrypts `pt` with Blowfish in ECB mode after PKCS#5 padding (1 to 8 bytes of
/// value n, so a whole extra block when `pt` already fills its blocks). Returns the
/// ciphertext, as long as the padded input. A key outside 1..56 bytes is logged
/// and gives an empty result.
std::string BlowfishEncrypt(std::string_view pt, std::string_view key);

/// Lower-case hexadecimal, two digits per byte.
std::string ToHex(std::string_view bytes);

}  // namespace blowfishClient
