/*
 * Pins down the query, number and Base64 readers with tables of inputs and expected results,
 * calling each function directly and printing the input when a row fails. Many rows sit on an
 * edge, such as a malformed escape, a numeric limit or bad padding, so they fix what callers get
 * for broken input as well as for good input.
 */
#include "ssp-main/query_values.h"

#include <gtest/gtest.h>

#include <limits>

#include "ssp-main/base64_decode.h"

namespace service {
namespace {

// "%2B" must come out as "+" while a bare "+" becomes a blank, and "k=a=b" shows that only the
// first "=" splits a pair.
TEST(QueryValue, FirstValueAfterDecoding) {
    const struct {
        std::string query;
        std::string key;
        std::string want;
    } cases[] = {
        {"a=1&b=2", "b", "2"},
        {"a=1&a=2", "a", "1"},
        {"burl=aHR0cDovL2V4YW1wbGUuY29tLz9hPX4%2B&x=1", "burl", "aHR0cDovL2V4YW1wbGUuY29tLz9hPX4+"},
        {"k=a+b%20c", "k", "a b c"},
        {"k%65y=v", "key", "v"},
        {"k", "k", ""},
        {"", "k", ""},
        {"other=1", "k", ""},
        {"k=%zz&k=good", "k", "good"},  // a malformed escape drops its pair
        {"k=%4", "k", ""},
        {"&&k=v&", "k", "v"},
        {"k=a=b", "k", "a=b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(QueryValue(c.query, c.key), c.want) << c.query;
    }
}

// The rows step across both limits by one to show where saturation starts. "12ab" gives 0, not the
// leading 12.
TEST(ParseInteger, SignDigitsAndLimits) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
    const struct {
        std::string text;
        std::int64_t want;
    } cases[] = {
        {"0", 0},
        {"42", 42},
        {"+42", 42},
        {"-1", -1},
        {"007", 7},
        {"70000", 70000},
        {"9223372036854775807", kMax},
        {"9223372036854775808", kMax},
        {"99999999999999999999999", kMax},
        {"-9223372036854775808", kMin},
        {"-9223372036854775809", kMin},
        {"", 0},
        {"-", 0},
        {"+", 0},
        {"12ab", 0},
        {" 12", 0},
        {"1.5", 0},
        {"--1", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ParseInteger(c.text), c.want) << c.text;
    }
    // The statistics columns take the low 16 bits and the unsigned 64-bit form.
    EXPECT_EQ(static_cast<std::uint16_t>(ParseInteger("70000")), 4464);
    // Conversion to unsigned wraps modulo 2^64, so -1 becomes 2^64 - 1; the 16-bit case above
    // keeps 70000 - 65536 = 4464.
    EXPECT_EQ(static_cast<std::uint64_t>(ParseInteger("-1")), 18446744073709551615ULL);
}

// The zero rows fail at different steps: " 1" at the first character, "1.5x" and "0x1p3" at the
// character filter, "1e999" as out of range, and "1e" because parsing stops before the "e".
TEST(ParsePrice, DecimalFormsOnly) {
    const struct {
        std::string text;
        double want;
    } cases[] = {
        {"0.05", 0.05},     {"2.5e-05", 0.000025},
        {"1.5E+06", 1.5e6}, {"-3", -3},
        {"+3.25", 3.25},    {".5", 0.5},
        {"5.", 5},          {"7", 7},
        {"abc", 0},         {"", 0},
        {"1e999", 0},       {"inf", 0},
        {"NaN", 0},         {"0x1p3", 0},
        {"1.5x", 0},        {" 1", 0},
        {"1e", 0},          {"-", 0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(ParsePrice(c.text), c.want) << c.text;
    }
}

// The offset in an error counts from 0: "aG k" reports its blank at 2, and the unpadded "aGk"
// reports 3, its own length.
TEST(Base64Decode, StrictStandardAlphabet) {
    const struct {
        std::string in;
        bool ok;
        std::string want;  // decoded text, or the error
    } cases[] = {
        {"", true, ""},
        {"aHR0cDovL2EvP3g9fj4=", true, "http://a/?x=~>"},
        {"aGk=", true, "hi"},
        {"aGkh", true, "hi!"},
        {"aA==", true, "h"},
        {"aGk!", false, "illegal base64 data at input byte 3"},
        {"aGk", false, "illegal base64 data at input byte 3"},
        {"aG k", false, "illegal base64 data at input byte 2"},
        {"aA=a", false, "illegal base64 data at input byte 2"},
        {"a===", false, "illegal base64 data at input byte 1"},
        {"aA==aGk=", false, "illegal base64 data at input byte 2"},
        {"aGk-", false, "illegal base64 data at input byte 3"},  // URL alphabet is not standard
    };
    for (const auto& c : cases) {
        std::string out;
        std::string error;
        // Stops the test on a mismatch, since the next line uses c.ok to choose between output and
        // error.
        ASSERT_EQ(Base64Decode(c.in, out, error), c.ok) << c.in;
        EXPECT_EQ(c.ok ? out : error, c.want) << c.in;
    }
}

}  // namespace
}  // namespace service
