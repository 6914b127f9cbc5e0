/*
 * Pins the digest to a known sha256sum result and runs BearerToken over a table of accepted and
 * rejected header values.
 */
#include "ssp/accounts/key_digest.h"

#include <gtest/gtest.h>

namespace {

TEST(KeyDigest, IsWhatSha256sumPrints) {
    // printf %s test | sha256sum
    EXPECT_EQ(accounts::KeyDigest("test"), "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08");
}

TEST(BearerToken, TakesTheTokenOfABearerHeaderOnly) {
    struct Case {
        std::string_view header;
        std::string_view token;
    };
    // "BEARER  abc " shows that extra spaces on both sides are trimmed, while "Bearerabc" fails
    // for want of a separator.
    for (const Case& c : {Case{"Bearer abc", "abc"}, Case{"bearer abc", "abc"}, Case{"BEARER  abc ", "abc"},
                          Case{"Bearer", ""}, Case{"Bearer ", ""}, Case{"Bearerabc", ""}, Case{"Basic abc", ""},
                          Case{"Bearer a b", ""}, Case{"", ""}}) {
        EXPECT_EQ(accounts::BearerToken(c.header), c.token) << c.header;
    }
}

}  // namespace
