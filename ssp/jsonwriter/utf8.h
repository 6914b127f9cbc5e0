#pragma once
// UTF-8 validity as the JSON reader and writer see it.

#include <cstddef>

namespace jsonwriter {

/// Length (2 to 4) of the well-formed multi-byte UTF-8 sequence that starts at `p`
/// (`n` bytes available), or 0 when the bytes there are not one: a stray
/// continuation byte, a truncated sequence, an overlong form, a surrogate or a code
/// point above U+10FFFF. ASCII bytes are not handled here and also give 0.
std::size_t ValidSequenceLength(const unsigned char* p, std::size_t n);

}  // namespace jsonwriter
