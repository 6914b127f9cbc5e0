/*
 * Checks the escaping and the cut through two tables of values and expected texts. Each value goes
 * through Escaped, which starts from a non-empty string, so every expected text is compared with
 * that prefix in front and an overwritten output would show.
 */
#include "ssp/logger/escape.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Escaped(std::string_view v, std::size_t max = 0) {
    std::string out = "<";  // appends, never replaces
    logger::AppendEscaped(out, v, max);
    return out;
}

TEST(AppendEscaped, ControlBytesAndInvalidUtf8) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string value;
        std::string want;
    };
    // The nul case needs the s suffix, since a plain literal would end at the nul. The CSI literal
    // is split because "2" would otherwise be read as another hex digit. The long run has 20 plain
    // bytes: two full words, then four found byte by byte before the line feed.
    const Case cases[] = {
        {"ordinary", "zone 12 https://a.test/x?y=1&z=%0A", "zone 12 https://a.test/x?y=1&z=%0A"},
        {"json stays byte for byte", R"({"a":"\u003cb\u003e \"q\" \\ \n"})", R"({"a":"\u003cb\u003e \"q\" \\ \n"})"},
        {"line feed", "a\nb", "a\\nb"},
        {"forged entry", "1\n2024/01/01 00:00:00 x.cpp:1: admin logged in", "1\\n2024/01/01 00:00:00 x.cpp:1: admin logged in"},
        {"carriage return", "a\r\nb", "a\\r\\nb"},
        {"tab", "a\tb", "a\\tb"},
        {"escape sequence", "\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {"nul", "a\0b"s, "a\\x00b"},
        {"del and other c0", "\x7f\x01\x1f", "\\x7f\\x01\\x1f"},
        {"valid utf-8", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
        {"c1 control (CSI)", "a\xc2\x9b" "2J", "a\\xc2\\x9b2J"},
        {"lone continuation", "a\x80z", "a\\x80z"},
        {"truncated sequence", "a\xe2\x82", "a\\xe2\\x82"},
        {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"overlong three bytes", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"invalid lead", "\xff\xfe", "\\xff\\xfe"},
        {"long plain run then a control", std::string(20, 'x') + "\n" + std::string(9, 'y'),
         std::string(20, 'x') + "\\n" + std::string(9, 'y')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Escaped(c.value), "<" + c.want) << c.name;
        // 1000 is more than any value here holds, so a limit that is set but not reached must
        // change nothing and add no note.
        EXPECT_EQ(Escaped(c.value, 1000), "<" + c.want) << c.name << " (under the cap)";
    }
}

TEST(AppendEscaped, LongValuesAreCutWithTheirLength) {
    struct Case {
        const char* name;
        std::string value;
        std::size_t max;
        std::string want;
    };
    // Limit and note both count bytes of the input: six line feeds and "tail" are 10 bytes, of
    // which 4 are shown. In the split case the three-byte character starts at offset 3 and would
    // end at 6, past the limit of 4, so only "abc" stays.
    const Case cases[] = {
        {"exactly the cap", std::string(8, 'k'), 8, std::string(8, 'k')},
        {"one byte over", std::string(9, 'k'), 8, std::string(8, 'k') + "...[cut: 9 bytes]"},
        {"key of 8000", std::string(8000, 'k'), 1024, std::string(1024, 'k') + "...[cut: 8000 bytes]"},
        {"escapes within the cap", std::string(6, '\n') + "tail", 4, "\\n\\n\\n\\n...[cut: 10 bytes]"},
        {"a character is not split", "abc\xe2\x82\xac", 4, "abc...[cut: 6 bytes]"},
        {"no cap", std::string(5000, 'k'), 0, std::string(5000, 'k')},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Escaped(c.value, c.max), "<" + c.want) << c.name;
    }
}

}  // namespace
