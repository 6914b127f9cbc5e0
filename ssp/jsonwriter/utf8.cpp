#include "ssp/jsonwriter/utf8.h"

namespace jsonwriter {

namespace {

bool IsContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::size_t ValidSequenceLength(const unsigned char* p, std::size_t n) {
    if (n == 0) {
        return 0;
    }
    const unsigned char c = p[0];
    if (c >= 0xC2 && c <= 0xDF) {
        return n >= 2 && IsContinuation(p[1]) ? 2 : 0;
    }
    if (c >= 0xE0 && c <= 0xEF) {
        if (n < 3) {
            return 0;
        }
        // The second byte's range rules out overlong forms (E0) and surrogates (ED).
        const unsigned char lo = c == 0xE0 ? 0xA0 : 0x80;
        const unsigned char hi = c == 0xED ? 0x9F : 0xBF;
        return p[1] >= lo && p[1] <= hi && IsContinuation(p[2]) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        if (n < 4) {
            return 0;
        }
        // F0 needs 90..BF (no overlong forms); F4 needs 80..8F (nothing past U+10FFFF).
        const unsigned char lo = c == 0xF0 ? 0x90 : 0x80;
        const unsigned char hi = c == 0xF4 ? 0x8F : 0xBF;
        return p[1] >= lo && p[1] <= hi && IsContinuation(p[2]) && IsContinuation(p[3]) ? 4 : 0;
    }
    return 0;
}

}  // namespace jsonwriter
