/*
 * Tests the save path without a server. One test points the client at a closed local port and
 * captures the service log to check how a failed store is reported. The other checks that the
 * client's JSON encoding and decoding of a VastTypes agree with ToJson.
 */
#include "ssp/vastxml/save_vast_xml.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>
#include <mutex>
#include <vector>

#include "ssp/logger/logger.h"
#include "ssp/redisClient/json_value.h"
#include "ssp/vastxml/inspect.h"
#include "ssp/vastxmlstructs/vast_json.h"
#include "tests/support/run_for.h"

namespace vastxml {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

TEST(SaveVastXml, UnreachableStoreIsLoggedOnce) {
    // A port that was just free: nothing listens there, so the connection is refused.
    asio::io_context io;
    std::uint16_t port = 0;
    {
        // Port 0 lets the system pick a free port; leaving the block closes the acceptor and
        // releases it.
        asio::ip::tcp::acceptor probe(io, {asio::ip::make_address("127.0.0.1"), 0});
        port = probe.local_endpoint().port();
    }
    redisClient::Settings settings;
    settings.address = "127.0.0.1:" + std::to_string(port);
    // One second for each step keeps the failure well within the ten seconds that the loop is
    // given below.
    settings.connect_timeout = 1s;
    settings.command_timeout = 1s;
    settings.pool_wait = 1s;
    redisClient::RedisClient client(settings);

    std::mutex mu;
    std::vector<std::string> lines;
    logger::SetSinkForTesting([&](logger::Output out, std::string_view line) {
        if (out == logger::Output::kServiceLog) {
            std::lock_guard lock(mu);
            lines.emplace_back(line);
        }
    });
    auto done =
        asio::co_spawn(io, SaveVastXml("<VAST version=\"2.0\"></VAST>", "ad-c-1", client), asio::use_future);
    testsupport::RunFor(io, 10s);
    // Rethrows an exception from the coroutine; the returned error code is not checked, only the
    // log.
    done.get();
    // The sink holds references to `mu` and `lines`, so it is removed before they go out of scope.
    logger::SetSinkForTesting({});

    ASSERT_EQ(lines.size(), 1u);
    // Two spaces end the pattern: one belongs to the message itself, the other stands before the
    // error that follows.
    EXPECT_NE(lines[0].find(": Error in setting redis key:  "), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("save_vast_xml.cpp:"), std::string::npos) << lines[0];
}

TEST(SaveVastXml, StoreClientUsesTheVastJsonForm) {
    // SetKey and GetKey of a VastTypes go through the package's own JSON form.
    const vastxmlstructs::VastTypes stored =
        InspectVast(R"(<VAST version="2.0"><Ad id="1&amp;2"><InLine><Linear></Linear></InLine></Ad></VAST>)");
    std::string json;
    ASSERT_FALSE(redisClient::EncodeJson(stored, json));
    EXPECT_EQ(json, vastxmlstructs::ToJson(stored));
    vastxmlstructs::VastTypes back;
    ASSERT_FALSE(redisClient::DecodeJson(json, back));
    EXPECT_EQ(back, stored);
    // Valid JSON of the wrong kind, a string instead of an object, must give an error and leave
    // the target as it was.
    EXPECT_TRUE(redisClient::DecodeJson(R"("an overlay's markup")", back));
    EXPECT_EQ(back, stored);
}

}  // namespace
}  // namespace vastxml
