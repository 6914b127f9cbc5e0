/*
 * Pins the exact bytes of the JSON output by comparing whole strings, so that a stray comma or
 * digit fails. Tables of cases probe the append functions and the UTF-8 check around their limits.
 * The writer tests cover separators and the flag for non-finite values, and the last one runs the
 * same calls through both sinks, with the std::string result as the yardstick for Buffer.
 */
#include "ssp/jsonwriter/jsonwriter.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "ssp/jsonwriter/utf8.h"

namespace {

std::string Str(std::string_view s) {
    std::string out;
    jsonwriter::AppendString(out, s);
    return out;
}

TEST(AppendString, Escaping) {
    using namespace std::string_literals;
    // The input is a std::string because one case holds a NUL byte, at which a C string would end.
    // U+2027 and U+202A end in bytes A7 and AA, right beside the A8 and A9 of the escaped
    // separators, and must come out as they are. EF BF BD is U+FFFD itself: valid input, so it is
    // copied and not escaped.
    const struct {
        std::string in;
        const char* out;
    } cases[] = {
        {"", R"("")"},
        {"plain text 123", R"("plain text 123")"},
        {"a\"b\\c/d", R"("a\"b\\c/d")"},
        {"\n\r\t", R"("\n\r\t")"},
        {"\b\f\x01\x1f"s + '\0', R"("\u0008\u000c\u0001\u001f\u0000")"},
        {"\x7f", "\"\x7f\""},
        {"<b>&amp;</b>", R"("\u003cb\u003e\u0026amp;\u003c/b\u003e")"},
        {"a\u2028b\u2029c", R"("a\u2028b\u2029c")"},
        {"\u2027\u202a", "\"\u2027\u202a\""},
        {"é€😀", "\"é€😀\""},
        {"\xff", R"("\ufffd")"},
        {"a\x80z", R"("a\ufffdz")"},
        // A truncated sequence: each byte is replaced on its own.
        {"\xe2\x82", R"("\ufffd\ufffd")"},
        {"\xe2\x82x", R"("\ufffd\ufffdx")"},
        // Overlong forms, surrogates and values past U+10FFFF are not valid UTF-8.
        {"\xc0\xaf", R"("\ufffd\ufffd")"},
        {"\xe0\x80\xaf", R"("\ufffd\ufffd\ufffd")"},
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
        {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},
        {"\xf0\x9f\x98", R"("\ufffd\ufffd\ufffd")"},
        {"\xef\xbf\xbd", "\"\xef\xbf\xbd\""},
        {"\xf4\x8f\xbf\xbf", "\"\xf4\x8f\xbf\xbf\""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Str(c.in), c.out) << c.out;
    }
}

TEST(AppendDouble, ShortestDigitsPlainOrExponent) {
    // 1e-6 and 9.99e-7 sit on either side of the lower switch to exponent form,
    // 999999999999999900000 and 1e21 on either side of the upper one. 0.1 + 0.2 needs all 17
    // digits to read back as the same value.
    const struct {
        double in;
        const char* out;
    } cases[] = {
        {0, "0"},
        {-0.0, "-0"},
        {1, "1"},
        {2.5, "2.5"},
        {-2.5, "-2.5"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e-6, "0.000001"},
        {1.5e-6, "0.0000015"},
        {9.99e-7, "9.99e-7"},
        {1e-7, "1e-7"},
        {1.25e-7, "1.25e-7"},
        {-1e-7, "-1e-7"},
        {1e-10, "1e-10"},
        {5e-324, "5e-324"},
        {123456789, "123456789"},
        {123456.789, "123456.789"},
        {0.000123, "0.000123"},
        {1e20, "100000000000000000000"},
        {999999999999999900000.0, "999999999999999900000"},
        {1e21, "1e+21"},
        {-1.5e21, "-1.5e+21"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_TRUE(jsonwriter::AppendDouble(out, c.in));
        EXPECT_EQ(out, c.out) << c.out;
    }
}

TEST(AppendDouble, NonFiniteIsNullAndReported) {
    for (double v : {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                     std::numeric_limits<double>::quiet_NaN()}) {
        std::string out;
        EXPECT_FALSE(jsonwriter::AppendDouble(out, v));
        EXPECT_EQ(out, "null");
    }
}

TEST(AppendInt, Extremes) {
    std::string out;
    // The minimum has no positive counterpart in int64_t, so formatting by plain negation would
    // overflow.
    jsonwriter::AppendInt(out, std::numeric_limits<std::int64_t>::min());
    out.push_back(' ');
    jsonwriter::AppendInt(out, 0);
    out.push_back(' ');
    jsonwriter::AppendUint(out, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(out, "-9223372036854775808 0 18446744073709551615");
}

TEST(Writer, SeparatorsInNestedValues) {
    std::string out;
    jsonwriter::Writer w(out);
    w.BeginObject();
    w.Key("a");
    w.Int(1);
    w.Key("b");
    w.BeginArray();
    // Closing sets the comma flag even for an empty array, so the next key gets its comma; opening
    // clears it for the first element.
    w.EndArray();
    w.Key("c");
    w.BeginArray();
    w.BeginObject();
    w.EndObject();
    w.String("x<");
    w.Null();
    w.Bool(true);
    w.Bool(false);
    w.Double(1e-7);
    w.Uint(7);
    w.Raw(R"({"r":[1]})");
    w.EndArray();
    w.PlainKey("plain");
    w.Int(2);
    w.Key("d\"");
    w.BeginObject();
    w.Key("e");
    w.BeginObject();
    w.EndObject();
    w.EndObject();
    w.EndObject();
    EXPECT_EQ(
        out,
        R"({"a":1,"b":[],"c":[{},"x\u003c",null,true,false,1e-7,7,{"r":[1]}],"plain":2,"d\"":{"e":{}}})");
    EXPECT_TRUE(w.Ok());
}

TEST(Writer, AppendsToExistingTextAndReportsNonFinite) {
    std::string out = "prefix ";
    jsonwriter::Writer w(out);
    w.BeginArray();
    w.Double(std::numeric_limits<double>::infinity());
    // The null counts as a value, so a comma comes before -3, and a good value afterwards does not
    // set Ok back to true.
    w.Int(-3);
    w.EndArray();
    EXPECT_EQ(out, "prefix [null,-3]");
    EXPECT_FALSE(w.Ok());
}

TEST(ValidSequenceLength, Boundaries) {
    // E0 A0 80 is the smallest valid sequence with that lead byte and E0 9F BF falls just below
    // it; ED and F0 are probed at their edges likewise. "a" gives 0 because ASCII is left to the
    // caller.
    const struct {
        const char* in;
        std::size_t len;
    } cases[] = {
        {"\xc2\x80", 2},
        {"\xdf\xbf", 2},
        {"\xc1\xbf", 0},
        {"\xe0\xa0\x80", 3},
        {"\xe0\x9f\xbf", 0},
        {"\xed\x9f\xbf", 3},
        {"\xed\xa0\x80", 0},
        {"\xf0\x90\x80\x80", 4},
        {"\xf0\x8f\xbf\xbf", 0},
        {"\xf4\x8f\xbf\xbf", 4},
        {"\xf5\x80\x80\x80", 0},
        {"\x80", 0},
        {"a", 0},
    };
    for (const auto& c : cases) {
        std::string_view s(c.in);
        EXPECT_EQ(jsonwriter::ValidSequenceLength(reinterpret_cast<const unsigned char*>(s.data()), s.size()),
                  c.len)
            << s;
    }
}

}  // namespace

namespace {

template <class W>
void WriteSample(W& w) {
    w.BeginObject();
    // The growing lengths cross the 160-byte local array that Put uses for a string sink: the "z"
    // text needs 9i + 3 bytes, 156 at i = 17 but 165 at i = 18. At i = 0 the repeated parts are
    // empty, which covers an empty string and an empty key.
    for (int i = 0; i < 50; ++i) {
        w.PlainKey("k");
        w.BeginArray();
        w.Int(-i);
        w.Uint(static_cast<std::uint64_t>(i));
        w.Double(i / 8.0);
        w.String(std::string(static_cast<std::size_t>(i) * 7, 'x') + "<\xff\u2028");
        w.String("plain");
        w.String(std::string(static_cast<std::size_t>(i) * 9, 'z'));
        w.Bool(i % 2 == 0);
        w.Null();
        w.Raw("{}");
        w.EndArray();
        w.Key(std::string(static_cast<std::size_t>(i) * 5, 'y') + "&");
        w.BeginObject();
        w.PlainKey(std::string(static_cast<std::size_t>(i) * 6, 'p'));
        w.Int(i);
        w.EndObject();
    }
    w.EndObject();
}

// A Buffer grows past its first capacity and gives the same text as a string.
TEST(BufferWriter, SameTextAsStringWriter) {
    std::string expected;
    jsonwriter::Writer sw(expected);
    WriteSample(sw);

    // Eight bytes run out at the first integer: 6 are used and it reserves 24, so the block grows
    // to 30.
    jsonwriter::Buffer buf(8);
    jsonwriter::BufferWriter bw(buf);
    WriteSample(bw);
    EXPECT_EQ(buf.View(), expected);
    EXPECT_EQ(buf.Take(), expected);
    EXPECT_EQ(buf.Size(), 0u);
    EXPECT_TRUE(bw.Ok());
}

}  // namespace
