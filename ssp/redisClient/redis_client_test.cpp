/*
 * Exercises command building, JSON coding, Sentinel replies and error classes without a Redis
 * server. Expected results are written out as literal strings, often in tables of cases whose
 * input is printed when a check fails. The Sentinel tests feed hand-built replies straight to the
 * parsing functions, and no state passes from one test to the next.
 */
#include <gtest/gtest.h>

#include <boost/asio/error.hpp>
#include <map>
#include <optional>
#include <string>

#include "ssp/redisClient/command.h"
#include "ssp/redisClient/errors.h"
#include "ssp/redisClient/json_value.h"
#include "ssp/redisClient/sentinel.h"
#include "ssp/redisClient/test_replies.h"

namespace redisClient {
namespace {

using namespace std::chrono_literals;

// A blank goes in only once there is text, so "SET k v" has none in front. Argument boundaries are
// lost: {"a b"} and {"a", "b"} give the same text, so use it only for arguments without blanks.
std::string Join(const std::vector<std::string>& args) {
    std::string out;
    for (const auto& a : args) {
        out += (out.empty() ? "" : " ") + a;
    }
    return out;
}

// Whole seconds go out as EX and other positive times as PX in milliseconds. 1ns is rounded up to
// PX 1, since Redis refuses an expiry of 0. Zero and negative times leave the option out, and the
// key then does not expire.
TEST(SetCommand, ExpiryForm) {
    struct Case {
        std::chrono::nanoseconds expiration;
        const char* command;
    };
    for (const auto& c : {Case{60s, "SET k v EX 60"}, Case{2s, "SET k v EX 2"},
                          Case{1500ms, "SET k v PX 1500"}, Case{500ms, "SET k v PX 500"},
                          Case{1ns, "SET k v PX 1"}, Case{0s, "SET k v"}, Case{-5s, "SET k v"}}) {
        EXPECT_EQ(Join(SetCommand("k", "v", c.expiration)), c.command) << c.expiration.count();
    }
}

TEST(FormatCommand, BinarySafeResp) {
    // The length is given because the constructor would otherwise stop at the NUL and keep only
    // "a".
    std::string value("a\0b", 3);
    // 31 bytes: 4 for "*3\r\n" and 9 for each of the three arguments. The length prefix, not a
    // terminator, delimits a value, so a NUL inside it survives.
    EXPECT_EQ(FormatCommand({"SET", "key", value}),
              std::string("*3\r\n$3\r\nSET\r\n$3\r\nkey\r\n$3\r\na\0b\r\n", 31));
}

TEST(Json, TextIsEscapedForHtmlAndReadsBack) {
    std::string json;
    ASSERT_FALSE(EncodeJson(std::string("<VAST version=\"3.0\">&</VAST>"), json));
    EXPECT_EQ(json, R"("\u003cVAST version=\"3.0\"\u003e\u0026\u003c/VAST\u003e")");
    std::string back;
    ASSERT_FALSE(DecodeJson(json, back));
    EXPECT_EQ(back, "<VAST version=\"3.0\">&</VAST>");
}

TEST(Json, MapsAndShapeMismatches) {
    std::map<std::string, std::string> countries{{"US", "United States"}, {"DE", "Germany <DE>"}};
    std::string json;
    ASSERT_FALSE(EncodeJson(countries, json));
    // std::map iterates in key order, so DE comes out before US whatever the order of insertion.
    EXPECT_EQ(json, R"({"DE":"Germany \u003cDE\u003e","US":"United States"})");

    std::map<std::string, std::string> back;
    ASSERT_FALSE(DecodeJson(json, back));
    EXPECT_EQ(back, countries);

    // Filled beforehand to show that a failed decode leaves the target as it was.
    std::string text = "untouched";
    EXPECT_TRUE(DecodeJson(json, text));  // an object is no text
    EXPECT_EQ(text, "untouched");
    EXPECT_TRUE(DecodeJson("{not json", back));
}

TEST(Json, NumbersWithoutJsonFormFail) {
    std::string json;
    // JSON has no form for infinity, and one such element fails the whole vector although 1.5
    // could be written.
    EXPECT_EQ(EncodeJson(std::vector<double>{1.5, std::numeric_limits<double>::infinity()}, json),
              make_error_code(Errc::kEncode));
}

using testing::Array;
using testing::Text;

TEST(Sentinel, PrimaryFromTheirAnswer) {
    EXPECT_EQ(PrimaryFromSentinel(Array({Text("10.0.0.5"), Text("6379")})), "10.0.0.5:6379");
    EXPECT_EQ(PrimaryFromSentinel(Array({Text("fd00::5"), Text("6380")})), "[fd00::5]:6380");
    EXPECT_EQ(PrimaryFromSentinel(Reply{}), std::nullopt);  // nil: the name is not monitored
    EXPECT_EQ(PrimaryFromSentinel(Array({Text("10.0.0.5")})), std::nullopt);
    EXPECT_EQ(PrimaryFromSentinel(Array({Text(""), Text("6379")})), std::nullopt);
    EXPECT_EQ(PrimaryFromSentinel(Text("10.0.0.5:6379")), std::nullopt);
}

TEST(Sentinel, SwitchAnnouncements) {
    struct Case {
        Reply message;
        std::optional<std::string> primary;
    };
    const std::vector<Case> cases{
        {Array({Text("message"), Text("+switch-master"), Text("orvane 10.0.0.5 6379 10.0.0.6 6380")}),
         "10.0.0.6:6380"},
        {Array({Text("message"), Text("+switch-master"), Text("other 10.0.0.5 6379 10.0.0.6 6380")}),
         std::nullopt},  // another monitored name
        {Array({Text("message"), Text("+switch-master"), Text("orvane 10.0.0.5 6379")}), std::nullopt},
        {Array({Text("subscribe"), Text("+switch-master"), Text("1")}), std::nullopt},
        {Array({Text("message"), Text("+sdown"), Text("orvane 10.0.0.5 6379 10.0.0.6 6380")}), std::nullopt},
        {Array({Text("pong"), Text("")}), std::nullopt},
        {Text("orvane 10.0.0.5 6379 10.0.0.6 6380"), std::nullopt},
    };
    for (const auto& c : cases) {
        // Only three-element messages have a payload at index 2. The "pong" case has two elements
        // and the bare text none, so the size is tested before indexing.
        EXPECT_EQ(SwitchedPrimary(c.message, "orvane"), c.primary)
            << (c.message.elements.size() == 3 ? c.message.elements[2].text : c.message.text);
    }
}

TEST(Sentinel, LoginCommand) {
    EXPECT_EQ(Join(AuthCommand("orvane", "pw")), "AUTH orvane pw");
    // An empty user must be left out altogether; sent as an empty argument it would be taken for a
    // user name.
    EXPECT_EQ(Join(AuthCommand("", "pw")), "AUTH pw");
}

TEST(Errors, LoginRefusalsAreTheSettingsFault) {
    // Only the two login codes count. A general server error and a transport failure such as a
    // refused connection must stay outside this class.
    EXPECT_TRUE(IsLoginRefused(Errc::kLoginRefused));
    EXPECT_TRUE(IsLoginRefused(Errc::kSentinelLoginRefused));
    EXPECT_FALSE(IsLoginRefused(Errc::kServerError));
    EXPECT_FALSE(IsLoginRefused(make_error_code(boost::asio::error::connection_refused)));
}

TEST(Errors, AbsentKeyText) { EXPECT_EQ(make_error_code(Errc::kNil).message(), "redis: nil"); }

}  // namespace
}  // namespace redisClient
