/*
 * Checks SaveVastXml against a real Redis server, whose address comes from the environment. Each
 * test saves a document through the fixture's Run, then reads it back through the same client and
 * compares it with what inspection gives. The fixture skips its tests when no address is set.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>

#include "ssp/redisClient/redis_client.h"
#include "ssp/vastxml/inspect.h"
#include "ssp/vastxml/save_vast_xml.h"
#include "ssp/vastxmlstructs/vast_json.h"
#include "tests/support/run_for.h"

namespace vastxml {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

class SaveVastXmlStore : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* addr = std::getenv("ORVANE_REDIS_ADDR");
        if (addr == nullptr || *addr == '\0') {
            // A skip raised in SetUp also keeps the test body from running.
            GTEST_SKIP() << "ORVANE_REDIS_ADDR is not set";
        }
        settings_.address = addr;
    }

    template <class F>
    auto Run(F f) {
        auto future = asio::co_spawn(io_, f(), asio::use_future);
        // An io_context that ran out of work stays stopped until restarted, and each test calls
        // Run more than once.
        io_.restart();
        testsupport::RunFor(io_, 30s);
        return future.get();
    }

    redisClient::Settings settings_;
    asio::io_context io_;
};

TEST_F(SaveVastXmlStore, StoredDocumentReadsBackForSixtySeconds) {
    redisClient::RedisClient client(settings_);
    const std::string markup =
        R"(<VAST version="3.0"><Ad id="a&amp;1"><InLine><AdSystem>S</AdSystem>)"
        R"(<Impression><![CDATA[https://i/?a=1&b=2]]></Impression><Creatives><Creative><Linear skipoffset="5">)"
        R"(<MediaFiles><MediaFile type="video/mp4">https://m</MediaFile></MediaFiles></Linear></Creative>)"
        R"(</Creatives></InLine></Ad></VAST>)";
    const std::string key = "itest:vast:a&1-c-1";
    Run([&]() -> asio::awaitable<void> { co_await SaveVastXml(markup, key, client); });

    vastxmlstructs::VastTypes stored;
    const auto ec = Run([&]() { return client.GetKey(key, stored); });
    ASSERT_FALSE(ec) << ec.message();
    ASSERT_TRUE(stored.VAST3);
    EXPECT_EQ(stored, InspectVast(markup));
    // The ampersand stands bare in the CDATA section and must come back unchanged.
    EXPECT_EQ(stored.VAST3->Ad.InLine.Impression.at(0).Value, "https://i/?a=1&b=2");

    // The raw text is the JSON store form, with the HTML-safe escapes.
    auto raw = Run([&]() { return client.Get(key); });
    ASSERT_TRUE(raw);
    EXPECT_EQ(*raw, vastxmlstructs::ToJson(stored));
    // The ampersands in the ad id and the impression URL are what produce this escape.
    EXPECT_NE(raw->find("\\u0026"), std::string::npos);

    auto ttl = Run([&]() { return client.c->Run({"TTL", key}); });
    ASSERT_TRUE(ttl);
    // Leaves a few seconds for the round trips: 56 to 60 pass. A key without expiry reports -1 and
    // fails.
    EXPECT_GT(ttl->integer, 55);
    EXPECT_LE(ttl->integer, 60);
}

TEST_F(SaveVastXmlStore, OtherMarkupStoresAnEntryWithoutRecord) {
    redisClient::RedisClient client(settings_);
    Run([&]() -> asio::awaitable<void> {
        co_await SaveVastXml("<div>not VAST</div>", "itest:vast:none", client);
    });
    vastxmlstructs::VastTypes stored;
    // Filled beforehand so that the final comparison proves the read clears old records, not just
    // that it adds none.
    stored.VAST2.emplace();
    const auto ec = Run([&]() { return client.GetKey("itest:vast:none", stored); });
    ASSERT_FALSE(ec) << ec.message();
    EXPECT_EQ(stored, vastxmlstructs::VastTypes{});
}

}  // namespace
}  // namespace vastxml
