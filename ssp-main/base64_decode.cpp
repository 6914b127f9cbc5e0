/*
 * Decodes Base64 in groups of four characters through a lookup table built at compile time,
 * stopping at the first character that does not fit. After a failure the output still holds the
 * groups decoded before it.
 */
#include "ssp-main/base64_decode.h"

#include <array>
#include <cstdint>

namespace service {

namespace {

constexpr std::array<std::int8_t, 256> MakeTable() {
    std::array<std::int8_t, 256> t{};
    for (auto& v : t) {
        // Zero is the value of "A", so characters outside the alphabet need a mark of their own.
        v = -1;
    }
    constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < kAlphabet.size(); ++i) {
        t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    }
    return t;
}

constexpr auto kTable = MakeTable();

bool Fail(std::size_t at, std::string& error) {
    error = "illegal base64 data at input byte " + std::to_string(at);
    return false;
}

}  // namespace

bool Base64Decode(std::string_view in, std::string& out, std::string& error) {
    out.clear();
    out.reserve(in.size() / 4 * 3);
    for (std::size_t at = 0; at < in.size(); at += 4) {
        std::uint32_t bits = 0;
        int digits = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const std::size_t i = at + k;
            if (i >= in.size()) {
                // A group cut short: the first missing byte is where reading stops.
                return Fail(in.size(), error);
            }
            const char c = in[i];
            if (c == '=') {
                // Padding only in the last group, at its third or fourth place, and
                // only "=" after it.
                if (k < 2 || at + 4 != in.size() || (k == 2 && in[at + 3] != '=')) {
                    // The check for the last group comes before the look at in[at + 3], which
                    // keeps that index in range. "QQ=A" fails here at byte 2, the "=".
                    return Fail(i, error);
                }
                break;
            }
            const std::int8_t v = kTable[static_cast<unsigned char>(c)];
            if (v < 0) {
                return Fail(i, error);
            }
            bits = (bits << 6) | static_cast<std::uint32_t>(v);
            ++digits;
        }
        // Moves a short group up to 24 bits. "QQ==" gives 16 and 16, so bits is 1040; shifted by
        // 12 it is 0x410000, whose top byte is "A".
        bits <<= 6 * (4 - digits);
        out.push_back(static_cast<char>((bits >> 16) & 0xff));
        if (digits >= 3) {
            out.push_back(static_cast<char>((bits >> 8) & 0xff));
        }
        if (digits == 4) {
            out.push_back(static_cast<char>(bits & 0xff));
        }
    }
    return true;
}

}  // namespace service
