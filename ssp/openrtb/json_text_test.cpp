/*
 * Checks the span-based JSON reader and the member writer on small texts, comparing each span with
 * the exact characters it was cut from.
 */
#include "ssp/openrtb/json_text.h"

#include <gtest/gtest.h>

namespace openrtb {
namespace {

TEST(JsonText, MembersKeepTheirTextsAndOrder) {
    // Holds an escaped quote, a bracket inside a string, uneven spaces and a repeated key, each of
    // which could mislead a scan by characters.
    const std::string text = R"( { "id" : "a\"}" , "n":-1.50e3,"o":{"x":[1,{"y":"]"}]},"e":[] ,"t":true,"id":null} )";
    const auto m = Members(text);
    ASSERT_EQ(m.size(), 6u);
    EXPECT_EQ(m[0].key, "id");
    EXPECT_EQ(m[0].value, R"("a\"}")");
    // The number stays as written; a parsed value would print as -1500 or similar.
    EXPECT_EQ(m[1].value, "-1.50e3");
    EXPECT_EQ(m[2].value, R"({"x":[1,{"y":"]"}]})");
    EXPECT_EQ(m[3].value, "[]");
    EXPECT_EQ(m[4].value, "true");
    EXPECT_EQ(m[5].value, "null");
    EXPECT_EQ(Find(m, "id"), R"("a\"}")");  // the first of two
    EXPECT_EQ(Find(m, "none"), "");
}

TEST(JsonText, ElementsAndNonContainers) {
    const auto e = Elements(R"([ 1, "two" ,{"three":3},[4],null ])");
    ASSERT_EQ(e.size(), 5u);
    EXPECT_EQ(e[1], R"("two")");
    EXPECT_EQ(e[2], R"({"three":3})");
    EXPECT_EQ(e[4], "null");
    EXPECT_TRUE(Elements("[]").empty());
    EXPECT_TRUE(Members("{}").empty());
    EXPECT_TRUE(Members("[1]").empty());
    EXPECT_TRUE(Elements(R"({"a":1})").empty());
    // The text ends after the colon, so ValueEnd returns npos and Members gives up the whole list.
    EXPECT_TRUE(Members(R"({"a":)").empty());  // cut short
}

TEST(JsonText, KeysWithEscapesAndCase) {
    const auto m = Members(R"({"\u0069d":1,"SeatBid":2})");
    ASSERT_EQ(m.size(), 2u);
    EXPECT_TRUE(KeyIs(m[0], "id"));
    EXPECT_FALSE(KeyIs(m[1], "seatbid"));
    EXPECT_TRUE(KeyIsAnyCase(m[1], "seatbid"));
}

TEST(JsonText, AppendMemberAddsCommasBetweenMembers) {
    std::string out = "{";
    AppendMember(out, "a", "1");
    AppendMember(out, "b", R"("x")");
    out.push_back('}');
    EXPECT_EQ(out, R"({"a":1,"b":"x"})");
}

}  // namespace
}  // namespace openrtb
