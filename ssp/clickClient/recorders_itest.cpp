/*
 * Runs the recorders against real Redis and ClickHouse servers and reads the rows back as
 * tab-separated text. The suite builds an empty database and starts the recorders once; a test
 * then fills the country tables if it needs them, records rows, flushes and compares. Captured log
 * lines show what was reported on the way. The tests share the tables, so they tell their rows
 * apart by bidder id.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <ctime>
#include <map>

#include "ssp/ad/request_row.h"
#include "ssp/clickClient/recorders.h"
#include "ssp/clickConnect/test_query.h"
#include "ssp/logger/logger.h"
#include "ssp/redisClient/redis_client.h"
#include "ssp/tracking/tracking.h"
#include "tests/support/run_for.h"

namespace clickClient {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using clickConnect::testing::QueryTsv;

constexpr int kRedisDb = 6;  // the tests' own database, apart from the service's
constexpr const char* kDatabase = "recorders_itest";

// Runs one coroutine to its end on a private io_context and returns its result; get() rethrows
// what the coroutine threw. A lambda's captures live in the lambda object and not in the coroutine
// frame, so f has to stay alive here until the run is over.
template <class F>
auto RunOn(F f) {
    asio::io_context io;
    auto future = asio::co_spawn(io, f(), asio::use_future);
    testsupport::RunFor(io, 60s);
    return future.get();
}

// Request rows hold an age and not a birth year, so the expected text depends on the current year;
// tm_year counts from 1900.
int LocalYear() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return local.tm_year + 1900;
}

// One process-wide set-up: the recorders start once, as in the service.
class RecordersTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        const char* redis = std::getenv("ORVANE_REDIS_ADDR");
        auto clickhouse = clickConnect::testing::TestAddress();
        // With either address unset, ready_ stays false and SetUp skips each test instead of
        // failing it.
        if (redis == nullptr || !clickhouse) {
            return;
        }
        // Dropped first, so that rows left by an earlier run cannot appear in the comparisons.
        QueryTsv(std::string("DROP DATABASE IF EXISTS ") + kDatabase);
        QueryTsv(std::string("CREATE DATABASE ") + kDatabase);
        for (const char* table :
             {"ssp_vx_request_stats", "ssp_vx_response_stats", "ssp_vx_win_stats", "ssp_vx_vast_stats"}) {
            // Copies the structure of the service's own table without its rows, so the server must
            // already have the Orvane database.
            QueryTsv(std::string("CREATE TABLE ") + kDatabase + "." + table + " AS Orvane." + table);
        }
        config::ServiceConfig config;
        config.RedisAddr = redis;
        config.RedisDb = kRedisDb;
        config.ClickhouseAddr = *clickhouse;
        config.ClickhouseDatabase = kDatabase;
        Start(config);
        ready_ = true;
    }

    static void TearDownTestSuite() {
        if (ready_) {
            Stop(std::chrono::steady_clock::now() + 10s);
        }
    }

    // Gives each test its own client on the recorders' Redis database, so what it writes there is
    // what the recorders read, and collects the log lines of that test alone.
    void SetUp() override {
        if (!ready_) {
            GTEST_SKIP() << "ORVANE_REDIS_ADDR and ORVANE_CLICKHOUSE_ADDR are not set";
        }
        redisClient::Settings settings;
        settings.address = std::getenv("ORVANE_REDIS_ADDR");
        settings.database = kRedisDb;
        redis_ = std::make_unique<redisClient::RedisClient>(settings);
        logger::SetSinkForTesting([this](logger::Output out, std::string_view line) {
            // Lines may arrive from other threads while the test reads them, so LinesOn takes the
            // same lock.
            std::lock_guard lock(mutex_);
            lines_.emplace_back(out, line);
        });
    }

    // The sink captured this fixture, so it has to go before the fixture is destroyed.
    void TearDown() override { logger::SetSinkForTesting({}); }

    // The third table is given as raw JSON so that it can hold a value that is not a text, such as
    // "NUM":7. The fourth is deleted, so that reading it fails.
    void SetCountryTables(std::map<std::string, std::string> t1, std::map<std::string, std::string> t2,
                          std::string t3_json) {
        RunOn([&]() -> asio::awaitable<void> {
            EXPECT_FALSE(co_await redis_->SetKey("country_1", t1, 0s));
            EXPECT_FALSE(co_await redis_->SetKey("country_2", t2, 0s));
            EXPECT_FALSE(co_await redis_->Set("country_3", t3_json, 0s));
            std::vector<std::string> del{"DEL", "country_4"};
            co_await redis_->c->Run(std::move(del));
        });
        // The cache outlives a single test; without this, tables read less than five seconds ago
        // would answer instead of the new ones.
        ForgetCountryTablesForTesting();
    }

    // Waits until every row recorded so far is in ClickHouse.
    void Flush() {
        // Recorders return before their rows are written, so a query straight after them could
        // miss some.
        EXPECT_TRUE(RunOn([]() -> asio::awaitable<bool> {
            co_return co_await tracking::WaitWritten(std::chrono::system_clock::now(),
                                                     std::chrono::steady_clock::now() + 20s);
        }));
    }

    std::vector<std::string> LinesOn(logger::Output output) {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& [o, line] : lines_) {
            if (o == output) {
                out.push_back(line);
            }
        }
        return out;
    }

    // Sorting by bidder and zone makes the text independent of the order in which rows were
    // stored.
    static std::string Table(const std::string& columns, const std::string& table, const std::string& where) {
        return QueryTsv("SELECT " + columns + " FROM " + kDatabase + "." + table + " WHERE " + where +
                        " ORDER BY bidderid, zoneid");
    }

    static inline bool ready_ = false;
    std::unique_ptr<redisClient::RedisClient> redis_;
    std::mutex mutex_;
    std::vector<std::pair<logger::Output, std::string>> lines_;
};

// Builds an ad request whose derived columns are known: device type 2 is expected as "Personal
// Computer" and the user agent as "Firefox". An empty country leaves out the whole Geo object, and
// a birth year of 0 is expected as age 0.
customapi::CustomRequest Request(std::string country, std::string site_id, std::int64_t yob) {
    customapi::CustomRequest req;
    req.Site.emplace();
    req.Site->ID = std::move(site_id);
    req.Site->Domain = "news.example";
    req.Site->Page = "https://news.example/a?b=1";
    req.Site->Ref = "";
    req.Device.emplace();
    if (!country.empty()) {
        req.Device->Geo.emplace();
        req.Device->Geo->Country = std::move(country);
    }
    req.Device->DeviceType = 2;
    req.Device->OS = "Windows";
    req.Device->IP = "198.51.100.4";
    req.Device->UA = "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Gecko/20100101 Firefox/121.0";
    req.Device->Language = "de";
    req.Device->Make = "";
    req.Device->Model = "";
    req.User.emplace();
    req.User->YOB = yob;
    req.User->Gender = "M";
    return req;
}

TEST_F(RecordersTest, RequestRowsWithCountryNamesInTableOrder) {
    // "IND" has different names in the second and third tables, which shows the order of lookup;
    // "ind" would give "lower" if case were ignored.
    SetCountryTables({{"USA", "United States"}}, {{"IND", "India"}, {"ind", "lower"}},
                     R"({"IND":"Bharat","DEU":"Germany","NUM":7})");
    const std::string id = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
    struct Case {
        std::string country;
        std::int64_t dsp_id;
        std::string site_id;
        std::int64_t yob;
    };
    // dsp ids 101..: each row is found by its bidder id.
    const Case cases[] = {
        {"IND", 101, "12", 1990},          // in tables 2 and 3: named from 2
        {"DEU", 102, "12ab", 0},           // only in table 3; zone 0, no age
        {"ZZZ", 103, "7", 1990},           // in no table
        {"", 104, "7", 1990},              // no geo: nothing is read
        {"NUM", 105, "7", 1990},           // not a text in its table
        {"IND", 70000 + 106, "-1", 1990},  // low 16 bits 4570; zone wraps
    };
    const std::vector<std::string> currencies{"USD", "EUR"};
    // These rows have to be recorded within the five seconds the tables stay valid, or the fourth
    // table's line is printed more than once and the count at the end fails.
    RunOn([&]() -> asio::awaitable<void> {
        for (const auto& c : cases) {
            co_await ad::TrackRequest(id, Request(c.country, c.site_id, c.yob), currencies, c.dsp_id,
                                      "banner");
        }
    });
    Flush();
    const std::string age = std::to_string(LocalYear() - 1990);
    const std::string tail =
        "\tnews.example\tWindows\t198.51.100.4\tMozilla/5.0 (Windows NT 10.0; Win64; x64; "
        "rv:121.0) Gecko/20100101 Firefox/121.0\tde\tUSD,EUR\t";
    const std::string device = "\tM\tFirefox\tPersonal Computer\t\t\thttps://news.example/a?b=1\t\t1\n";
    // The condition "1" selects the whole table, so this test must run before the one that adds
    // rows 301 to 303. Bidder 70106 is stored in 16 bits as 70106 - 65536 = 4570 and so sorts
    // last; zone "-1" becomes 2^64 - 1, and "12ab" becomes 0.
    EXPECT_EQ(
        Table("request_id, bidderid, zoneid, banner_type, country_code, country_name, domain, os, ip, "
              "user_agent, language, currency, user_age, user_gender, browser, device_type, device_make, "
              "device_model, page_url, ref_url, request_count",
              "ssp_vx_request_stats", "1"),
        id + "\t101\t12\tbanner\tIND\tIndia" + tail + age + device +  //
            id + "\t102\t0\tbanner\tDEU\tGermany" + tail + "0" + device + id + "\t103\t7\tbanner\tZZZ\t" +
            tail + age + device +                                   //
            id + "\t104\t7\tbanner\t\t" + tail + age + device +     //
            id + "\t105\t7\tbanner\tNUM\t" + tail + age + device +  //
            id + "\t4570\t18446744073709551615\tbanner\tIND\tIndia" + tail + age + device);
    // The tables were read once for all rows; the missing fourth printed its line.
    auto out = LinesOn(logger::Output::kStdOut);
    EXPECT_EQ(std::count(out.begin(), out.end(), "Key expired or error in getting redis key:  redis: nil\n"),
              1)
        << ::testing::PrintToString(out);
}

TEST_F(RecordersTest, ResponseWinAndVastRows) {
    const auto before =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    Track_response("6ba7b810-9dad-11d1-80b4-00c04fd430c8", 201, 33, "video");
    // "abc" is not a UUID: the row is still written, with the all-zero id, and the parse error
    // goes to the log.
    Track_win("abc", 202, 34, "banner", 1.25);
    // The upper-case id comes back in lower case, and an empty banner type and a zero price still
    // make a row.
    Track_win("6BA7B810-9DAD-11D1-80B4-00C04FD430C8", 203, 35, "", 0);
    Track_vast(204, 36, "firstQuartile");
    Track_vast(205, 37, "");
    Flush();
    EXPECT_EQ(Table("request_id, bidderid, zoneid, banner_type, response_count", "ssp_vx_response_stats",
                    "bidderid = 201"),
              "6ba7b810-9dad-11d1-80b4-00c04fd430c8\t201\t33\tvideo\t1\n");
    // Track_win passes no admin_share, so the column reads 0.
    EXPECT_EQ(Table("request_id, bidderid, zoneid, banner_type, win_count, imp_count, won_price, admin_share",
                    "ssp_vx_win_stats", "bidderid IN (202, 203)"),
              "00000000-0000-0000-0000-000000000000\t202\t34\tbanner\t1\t1\t1.25\t0\n"
              "6ba7b810-9dad-11d1-80b4-00c04fd430c8\t203\t35\t\t1\t1\t0\t0\n");
    EXPECT_EQ(Table("bidderid, zoneid, event, count", "ssp_vx_vast_stats", "bidderid >= 204"),
              "204\t36\tfirstQuartile\t1\n205\t37\t\t1\n");
    // The stamp is taken when a row is recorded and not when it is written, so a slow flush does
    // not use up these five seconds.
    const auto after = before + 5;
    EXPECT_EQ(QueryTsv(std::string("SELECT count() FROM ") + kDatabase +
                       ".ssp_vx_win_stats WHERE toUnixTimestamp(datatime) BETWEEN " + std::to_string(before) +
                       " AND " + std::to_string(after)),
              "2\n");
    auto err = LinesOn(logger::Output::kStdErr);
    // Fatal, because err[0] is read next. One line is expected, as "abc" is the only bad id here.
    ASSERT_EQ(err.size(), 1u);
    EXPECT_TRUE(err[0].ends_with("failed to parse UUID \"abc\": invalid UUID length: 3\n")) << err[0];
}

TEST_F(RecordersTest, CountryTablesAreReadAgainAfterTheyAge) {
    SetCountryTables({{"FRA", "France"}}, {}, "{}");
    const std::map<std::string, std::string> renamed{{"FRA", "République"}};
    const std::vector<std::string> none;
    // Row 301 loads the tables with "France". The rename reaches Redis at once, but row 302 comes
    // within five seconds and still gets the cached name.
    RunOn([&]() -> asio::awaitable<void> {
        co_await ad::TrackRequest("6ba7b810-9dad-11d1-80b4-00c04fd430c8", Request("FRA", "1", 0), none, 301,
                                  "");
        co_await redis_->SetKey("country_1", renamed, 0s);
        // Within the cache's lifetime the old name stands; a fresh reading sees the new one.
        co_await ad::TrackRequest("6ba7b810-9dad-11d1-80b4-00c04fd430c8", Request("FRA", "1", 0), none, 302,
                                  "");
        // Stands in for waiting until the tables are too old, so row 303 reads them again. The
        // accented name also shows that text beyond ASCII gets through unchanged.
        ForgetCountryTablesForTesting();
        co_await ad::TrackRequest("6ba7b810-9dad-11d1-80b4-00c04fd430c8", Request("FRA", "1", 0), none, 303,
                                  "");
    });
    Flush();
    EXPECT_EQ(Table("bidderid, country_name", "ssp_vx_request_stats", "bidderid BETWEEN 301 AND 303"),
              "301\tFrance\n302\tFrance\n303\tRépublique\n");
}

}  // namespace
}  // namespace clickClient
