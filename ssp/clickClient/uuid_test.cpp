/*
 * Checks the accepted and refused UUID forms with their exact error texts, and what reaches the
 * log when parsing fails. The parser is driven from a table of cases; the logging wrapper is
 * observed through a sink that replaces the logger's output for the length of one test.
 */
#include "ssp/clickClient/uuid.h"

#include <gtest/gtest.h>

#include "ssp/logger/logger.h"

namespace clickClient {
namespace {

std::string Hex(const clickConnect::Uuid& id) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (auto b : id.bytes) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

TEST(ParseUuid, AcceptedAndRefusedForms) {
    struct Case {
        std::string text;
        const char* hex;  // the bytes, or all zeros when refused
        const char* error;
    };
    // The refused 36-character rows differ from a good UUID in one character, a separator or the
    // last digit, so each reaches a different check. The bracketed row has the right length for
    // braces but the wrong characters.
    const Case cases[] = {
        {"6ba7b810-9dad-11d1-80b4-00c04fd430c8", "6ba7b8109dad11d180b400c04fd430c8", ""},
        {"6BA7B810-9DAD-11D1-80B4-00C04FD430C8", "6ba7b8109dad11d180b400c04fd430c8", ""},
        {"{6ba7b810-9dad-11d1-80b4-00c04fd430c8}", "6ba7b8109dad11d180b400c04fd430c8", ""},
        {"urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8", "6ba7b8109dad11d180b400c04fd430c8", ""},
        {"6ba7b8109dad11d180b400c04fd430c8", "6ba7b8109dad11d180b400c04fd430c8", ""},
        {"abc", "00000000000000000000000000000000", "invalid UUID length: 3"},
        {"", "00000000000000000000000000000000", "invalid UUID length: 0"},
        {"6ba7b810x9dad-11d1-80b4-00c04fd430c8", "00000000000000000000000000000000", "invalid UUID format"},
        {"6ba7b810-9dad-11d1-80b4-00c04fd430cg", "00000000000000000000000000000000", "invalid UUID format"},
        {"[6ba7b810-9dad-11d1-80b4-00c04fd430c8]", "00000000000000000000000000000000", "invalid UUID format"},
    };
    for (const auto& c : cases) {
        std::string error;
        auto id = ParseUuid(c.text, error);
        EXPECT_EQ(Hex(id), c.hex) << c.text;
        // For accepted forms this also proves that `error` was left empty.
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST(StringToUUID, FailureIsLoggedQuotedOnStandardError) {
    std::vector<std::pair<logger::Output, std::string>> lines;
    logger::SetSinkForTesting([&](logger::Output out, std::string_view line) { lines.emplace_back(out, line); });
    // Six bytes, with a quote, a newline and a non-ASCII byte, so one call covers three kinds of
    // escape.
    auto id = StringToUUID("ab\"c\n\xff");
    // A valid id must log nothing; the count of one line below depends on it.
    StringToUUID("6ba7b810-9dad-11d1-80b4-00c04fd430c8");
    // The sink refers to the local `lines`, so it is removed before ASSERT_EQ can leave the test
    // early.
    logger::SetSinkForTesting({});
    EXPECT_EQ(id, clickConnect::Uuid{});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].first, logger::Output::kStdErr);
    EXPECT_TRUE(lines[0].second.ends_with("failed to parse UUID \"ab\\\"c\\n\\xff\": invalid UUID length: 6\n"))
        << lines[0].second;
}

}  // namespace
}  // namespace clickClient
