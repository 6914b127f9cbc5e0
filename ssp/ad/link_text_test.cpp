/*
 * Checks the text forms against tables of input and expected output, with rows at the edges: empty
 * text, padding lengths, the switch to exponent form and the 64-bit limits. The functions keep no
 * state, so rows are independent and can be added in any order.
 */
#include "ssp/ad/link_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace ad {
namespace {

TEST(PercentEncode, KeepsOnlyUnreservedCharacters) {
    // The last row passes its length, since a string built from the bare literal would end at the
    // zero byte. The row before it shows that a two-byte character is escaped byte by byte.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b&c=d+e/f?g#h%", "a%20b%26c%3Dd%2Be%2Ff%3Fg%23h%25"},
        {"\xc3\xa9", "%C3%A9"},
        {std::string("\0\x7f", 2), "%00%7F"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(PercentEncode(in), out) << in;
    }
}

TEST(Base64Encode, MatchesRfc4648) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"~~~", "fn5+"},
        {"???", "Pz8/"},
        {"\xff\xff\xff", "////"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(Base64Encode(in), out) << in;
    }
    // After percent-encoding the three special characters show as escapes.
    EXPECT_EQ(PercentEncode(Base64Encode("~~~??")), "fn5%2BPz8%3D");
}

TEST(WonPriceText, ShortestDigitsPerImpression) {
    // Dividing 0.09 by 1000 does not give the double nearest to 9e-05, so its shortest round-trip
    // text needs 16 digits.
    const std::vector<std::pair<double, std::string>> cases = {
        {50, "0.05"},
        {0.05, "5e-05"},
        {1.5e9, "1.5e+06"},
        {1000, "1"},
        {2.5, "0.0025"},
        {0.1, "0.0001"},
        {0.09, "8.999999999999999e-05"},
        {999999999, "999999.999"},
        {1e9, "1e+06"},
        {0, "0"},
        {-50, "-0.05"},
        {1.1, "0.0011"},
    };
    for (const auto& [price, text] : cases) {
        EXPECT_EQ(WonPriceText(price), text) << price;
    }
}

TEST(ZoneIdFromSiteId, ReadsDecimalIntegersOnly) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    // One past the 64-bit maximum gives 0 instead of being clamped, and leading zeros do not
    // switch the base to octal.
    const std::vector<std::pair<std::string, std::int64_t>> cases = {
        {"12", 12},
        {"-5", -5},
        {"+7", 7},
        {"0012", 12},
        {"12ab", 0},
        {"", 0},
        {" 1", 0},
        {"1 ", 0},
        {"+-1", 0},
        {"--1", 0},
        {"+", 0},
        {"-", 0},
        {"1.5", 0},
        {"0x10", 0},
        {"9223372036854775807", kMax},
        {"-9223372036854775808", kMin},
        {"9223372036854775808", 0},
    };
    for (const auto& [text, id] : cases) {
        EXPECT_EQ(ZoneIdFromSiteId(text), id) << text;
    }
}

}  // namespace
}  // namespace ad
