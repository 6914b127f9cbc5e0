/*
 * Checks the padded ECB encryption against known ciphertexts, then its output sizes, the
 * independence of its blocks, the reuse of key schedules and the key length limits, and lastly the
 * hex writer. The vector cases are hex text: FromHex turns them into the raw bytes the cipher
 * takes, and ToHex turns the result back for comparison. The key size test also reads the log
 * through a sink of its own, which it takes out again.
 */
#include "ssp/blowfishClient/blowfish.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ssp/logger/logger.h"

namespace blowfishClient {
namespace {

std::string FromHex(std::string_view hex) {
    std::string out;
    // The bound drops an odd last digit and gives no bytes for an empty text; "f0e1" becomes the
    // two bytes 0xf0 and 0xe1.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

struct Vector {
    const char* key;
    const char* plain;
    const char* cipher;
};

// Eric Young's published Blowfish ECB vectors. An 8-byte input gains a whole
// padding block, so the first block of the output is the raw block cipher.
TEST(BlowfishEncrypt, MatchesPublishedVectors) {
    const std::vector<Vector> cases = {
        {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
        {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
        {"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
        {"1111111111111111", "1111111111111111", "2466dd878b963c9d"},
        {"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
        {"fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
        {"7ca110454a1a6e57", "01a1d6d039776742", "59c68245eb05282b"},
        {"0131d9619dc1376e", "5cd54ca83def57da", "b1b8cc0b250f09a0"},
        // Variable key lengths (1, 2, 3 and 24 bytes of the same key).
        {"f0", "fedcba9876543210", "f9ad597c49db005e"},
        {"f0e1", "fedcba9876543210", "e91d21c1d961a6d6"},
        {"f0e1d2", "fedcba9876543210", "e9c2b70a1bc65cf3"},
        {"f0e1d2c3b4a5968778695a4b3c2d1e0f0011223344556677", "fedcba9876543210", "05044b62fa52d080"},
    };
    for (const auto& c : cases) {
        const std::string out = BlowfishEncrypt(FromHex(c.plain), FromHex(c.key));
        // Fatal, because substr(8) below throws on an output shorter than eight bytes, such as the
        // empty result of a refused key.
        ASSERT_EQ(out.size(), 16u) << c.key;
        EXPECT_EQ(ToHex(out.substr(0, 8)), c.cipher) << "key " << c.key;
        // The padding block is eight bytes of value 8, encrypted on its own.
        EXPECT_EQ(out.substr(8), BlowfishEncrypt("", FromHex(c.key))) << c.key;
    }
}

TEST(BlowfishEncrypt, PadsToWholeBlocks) {
    const std::string key = "0123456789abc";
    // The padding is 8 - size % 8: "1234567" gains one byte and stays at 8, while "12345.67"
    // already fills a block, gains eight and becomes 16.
    const std::vector<std::pair<std::string, std::size_t>> cases = {
        {"", 8},
        {"1.50", 8},
        {"1234567", 8},
        {"12345.67", 16},
        {"123456789012345", 16},
        {"1234567890123456", 24},
    };
    for (const auto& [text, size] : cases) {
        EXPECT_EQ(BlowfishEncrypt(text, key).size(), size) << text;
    }
}

TEST(BlowfishEncrypt, EcbEncryptsEachBlockAlone) {
    const std::string key = "0123456789abc";
    const std::string twice = BlowfishEncrypt("abcdefghabcdefgh", key);
    ASSERT_EQ(twice.size(), 24u);
    EXPECT_EQ(twice.substr(0, 8), twice.substr(8, 8));
}

TEST(BlowfishEncrypt, ManyKeysInTurnKeepTheirOwnResults) {
    std::vector<std::string> keys;
    std::vector<std::string> first;
    // Six keys are more than the four schedules a thread keeps, so in the rounds below each key
    // has been replaced before its turn comes again.
    for (int i = 0; i < 6; ++i) {
        keys.push_back("price-key-" + std::to_string(i) + "xx");
        first.push_back(BlowfishEncrypt("1.50", keys.back()));
    }
    for (int round = 0; round < 3; ++round) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
            EXPECT_EQ(BlowfishEncrypt("1.50", keys[i]), first[i]) << keys[i];
        }
    }
    // Without this, a cache that gave every key the same schedule would pass the rounds above.
    EXPECT_NE(first[0], first[1]);
}

TEST(BlowfishEncrypt, RejectsKeySizesOutsideTheCipherRange) {
    std::vector<std::string> lines;
    logger::SetSinkForTesting([&](logger::Output out, std::string_view line) {
        if (out == logger::Output::kServiceLog) {
            lines.emplace_back(line);
        }
    });
    EXPECT_TRUE(BlowfishEncrypt("1.50", "").empty());
    EXPECT_TRUE(BlowfishEncrypt("1.50", std::string(57, 'k')).empty());
    EXPECT_EQ(BlowfishEncrypt("1.50", std::string(56, 'k')).size(), 8u);
    // The sink refers to the local vector, so it is removed before ASSERT_EQ can leave the test.
    logger::SetSinkForTesting({});
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("crypto/blowfish: invalid key size 0\n"), std::string::npos);
    EXPECT_NE(lines[1].find("crypto/blowfish: invalid key size 57\n"), std::string::npos);
}

// The length is given because the text starts with a zero byte, where a plain C string would end.
TEST(ToHex, WritesLowerCasePairs) { EXPECT_EQ(ToHex(std::string("\x00\xab\x7f", 3)), "00ab7f"); }

}  // namespace
}  // namespace blowfishClient
