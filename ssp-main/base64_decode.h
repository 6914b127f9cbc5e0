#pragma once
// Standard Base64 (RFC 4648 alphabet, "=" padding) back to bytes, strictly.

#include <string>
#include <string_view>

namespace service {

/// Decodes `in` into `out`. Any character outside the alphabet (a blank
/// included), a missing or misplaced "=" or a length that is not a multiple of four
/// fails with `error` set to "illegal base64 data at input byte N", N being the
/// offset of the first byte that cannot be read. Empty text decodes to empty.
bool Base64Decode(std::string_view in, std::string& out, std::string& error);

}  // namespace service
