/*
 * Checks the two functions that decide what is taken once and under which name, with no store
 * involved. One test runs IsOneShotEvent over a table of event names; the other compares SeenKey
 * results for prefix, form, repeatability and difference.
 */
#include "ssp-main/seen_once.h"

#include <gtest/gtest.h>

#include <regex>

namespace service {
namespace {

TEST(SeenOnce, OneShotEventsAreThoseAnAdReportsOnce) {
    // "starts" must not pass for "start", so a prefix match would fail here; the mixed spellings
    // of one event must agree.
    const struct {
        const char* event;
        bool once;
    } cases[] = {
        {"impression", true}, {"start", true},          {"firstQuartile", true},  {"firstquartile", true},
        {"midpoint", true},   {"thirdquartile", true},  {"complete", true},       {"creativeView", true},
        {"CREATIVEVIEW", true}, {"pause", false},       {"resume", false},        {"mute", false},
        {"unmute", false},    {"rewind", false},        {"fullscreen", false},    {"exitFullscreen", false},
        {"acceptInvitation", false}, {"close", false},  {"", false},              {"starts", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsOneShotEvent(c.event), c.once) << c.event;
    }
}

TEST(SeenOnce, KeysHaveTheirKindsPrefixAndTellFieldListsApart) {
    const std::string imp = SeenKey(SeenKind::kImpression, {"req", "imp-1", "3"});
    EXPECT_TRUE(std::regex_match(imp, std::regex("orvane:seen:imp:[0-9a-f]{32}"))) << imp;
    EXPECT_TRUE(SeenKey(SeenKind::kBilling, {"req"}).starts_with("orvane:seen:bill:"));
    EXPECT_TRUE(SeenKey(SeenKind::kPlayerEvent, {"req"}).starts_with("orvane:seen:event:"));
    EXPECT_EQ(imp, SeenKey(SeenKind::kImpression, {"req", "imp-1", "3"}));
    // {"req", "imp-1"} and {"re", "qimp-1"} both join to "reqimp-1", so without the length
    // prefixes two different links would share a key and the second would be dropped as a repeat.
    const std::string others[] = {
        SeenKey(SeenKind::kImpression, {"req", "imp-1", "4"}),
        SeenKey(SeenKind::kImpression, {"re", "qimp-1", "3"}),  // same bytes, split elsewhere
        SeenKey(SeenKind::kImpression, {"req", "imp-1", "3", ""}),
    };
    for (const std::string& other : others) {
        EXPECT_NE(other, imp);
    }
}

}  // namespace
}  // namespace service
