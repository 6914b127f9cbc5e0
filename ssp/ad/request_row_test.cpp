/*
 * Checks how the parts of an ad request turn into the texts and numbers of one statistics row. The
 * list and device type helpers are tested by table, then DeriveRequestRow runs on a full request,
 * on one with parts missing and on values at the edges of their ranges. The year is passed in as
 * 2024, so the expected ages do not move with the clock.
 */
#include "ssp/ad/request_row.h"

#include <gtest/gtest.h>

namespace ad {
namespace {

TEST(ArrayToString, JoinsWithTheDelimiter) {
    struct Case {
        std::vector<std::string> list;
        const char* delimiter;
        const char* text;
    };
    // The fifth case shows how the ends are stripped: the notation is "[[USD] EUR]]", both
    // brackets at each end go, and the one after USD stays because it is inside.
    const Case cases[] = {
        {{"USD", "EUR"}, ",", "USD,EUR"},     {{"USD"}, ",", "USD"}, {{}, ",", ""},
        {{"US D", "EUR"}, ",", "US,D,EUR"},    // spaces inside entries become delimiters too
        {{"[USD]", "EUR]"}, ",", "USD],EUR"},  // only the outer brackets go
        {{"a", "b"}, " - ", "a - b"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ArrayToString(c.list, c.delimiter), c.text);
    }
}

TEST(DeviceTypeName, Table) {
    const std::pair<std::int64_t, const char*> cases[] = {
        {0, ""},       {1, "Mobile"}, {2, "Personal Computer"}, {3, "Connected TV"},
        {4, "Mobile"}, {5, "Tablet"}, {6, "Connected Device"},  {7, "Set top Box"},
        {8, ""},       {-1, ""}};
    for (const auto& [type, name] : cases) {
        EXPECT_EQ(DeviceTypeName(type), name) << type;
    }
}

customapi::CustomRequest FullRequest() {
    customapi::CustomRequest req;
    req.Site.emplace();
    req.Site->ID = "12";
    req.Site->Domain = "example.com";
    req.Site->Page = "https://example.com/a";
    req.Site->Ref = "https://ref.example/";
    req.Device.emplace();
    req.Device->Geo.emplace();
    req.Device->Geo->Country = "IND";
    req.Device->DeviceType = 4;
    req.Device->OS = "Android";
    req.Device->IP = "203.0.113.7";
    // The row's browser comes from this text, and Chrome is expected although Safari is named too.
    req.Device->UA =
        "Mozilla/5.0 (Linux; Android 13) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Mobile "
        "Safari/537.36";
    req.Device->Language = "en";
    req.Device->Make = "Samsung";
    req.Device->Model = "SM-S911B";
    req.User.emplace();
    req.User->YOB = 1990;
    req.User->Gender = "F";
    return req;
}

TEST(DeriveRequestRow, EveryFieldFromAFullRequest) {
    const auto req = FullRequest();
    // The bidder id keeps the low 16 bits of the DSP id: 70000 - 65536 = 4464. The age is 2024 -
    // 1990 = 34.
    auto f = DeriveRequestRow("id-1", req, {"USD", "EUR"}, 70000, "banner", 2024);
    EXPECT_EQ(f.request_id, "id-1");
    EXPECT_EQ(f.bidder_id, 4464);
    EXPECT_EQ(f.zoneid, 12u);
    EXPECT_EQ(f.banner_type, "banner");
    EXPECT_EQ(f.country_code, "IND");
    EXPECT_EQ(f.domain, "example.com");
    EXPECT_EQ(f.os, "Android");
    EXPECT_EQ(f.ip, "203.0.113.7");
    EXPECT_EQ(f.language, "en");
    EXPECT_EQ(f.currency, "USD,EUR");
    EXPECT_EQ(f.user_age, "34");
    EXPECT_EQ(f.user_gender, "F");
    EXPECT_EQ(f.browser, "Chrome");
    EXPECT_EQ(f.device_type, "Mobile");
    EXPECT_EQ(f.device_make, "Samsung");
    EXPECT_EQ(f.device_model, "SM-S911B");
    EXPECT_EQ(f.page_url, "https://example.com/a");
    EXPECT_EQ(f.ref_url, "https://ref.example/");
}

TEST(DeriveRequestRow, MissingPartsGiveEmptyTextsAndZeros) {
    // Site, Device and User are all unset here, and none of them may be needed to build a row.
    customapi::CustomRequest bare;
    auto f = DeriveRequestRow("id", bare, {}, 5, "", 2024);
    EXPECT_EQ(f.zoneid, 0u);
    EXPECT_EQ(f.user_age, "0");
    EXPECT_EQ(f.user_gender, "");
    EXPECT_EQ(f.currency, "");
    EXPECT_EQ(f.country_code, "");
    EXPECT_EQ(f.device_type, "");
    EXPECT_EQ(f.browser, "");
    EXPECT_EQ(f.domain, "");

    auto req = FullRequest();
    req.Device->Geo.reset();
    // A birth year of 0 counts as unknown, so the age is 0 and not 2024.
    req.User->YOB = 0;
    f = DeriveRequestRow("id", req, {}, 5, "video", 2024);
    EXPECT_EQ(f.country_code, "");
    EXPECT_EQ(f.user_age, "0");
    EXPECT_EQ(f.user_gender, "F");
}

TEST(DeriveRequestRow, ZoneAndBidderAndAgeEdges) {
    struct Case {
        const char* site_id;
        std::int64_t dsp_id;
        std::int64_t yob;
        std::uint64_t zone;
        std::uint16_t bidder;
        const char* age;
    };
    // A site id must be a number as a whole, so "12ab" gives 0 and not 12, while a leading plus
    // sign is accepted. DSP ids wrap at 65536: 65536 becomes 0 and -1 becomes 65535.
    const Case cases[] = {
        {"12ab", 1, 2000, 0, 1, "24"},
        {"", 65535, 2024, 0, 65535, "0"},
        {"-1", 65536, 2030, ~0ull, 0, "-6"},  // a negative zone wraps; a future yob gives a negative age
        {"+7", -1, 1900, 7, 65535, "124"},
        {"99999999999999999999", 2, 1, 0, 2, "2023"},  // beyond 64 bits is no number
    };
    for (const auto& c : cases) {
        auto req = FullRequest();
        req.Site->ID = c.site_id;
        req.User->YOB = c.yob;
        auto f = DeriveRequestRow("id", req, {}, c.dsp_id, "", 2024);
        EXPECT_EQ(f.zoneid, c.zone) << c.site_id;
        EXPECT_EQ(f.bidder_id, c.bidder) << c.dsp_id;
        EXPECT_EQ(f.user_age, c.age) << c.yob;
    }
}

}  // namespace
}  // namespace ad
