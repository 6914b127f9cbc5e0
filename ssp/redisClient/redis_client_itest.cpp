/*
 * Exercises the client against a live Redis server whose address comes from the environment;
 * without one the fixture skips each test. A test builds clients from the fixture's settings and
 * hands a coroutine to RunOn, which drives the fixture's io_context on the test thread while the
 * pools work on their own threads. Keys start with "itest:" and are written with short expirations
 * or overwritten on the next run, so runs can repeat on the same server.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdlib>
#include <map>
#include <thread>

#include "ssp/logger/logger.h"
#include "ssp/redisClient/redis_client.h"
#include "tests/support/run_for.h"

namespace redisClient {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using boost::system::error_code;

// Runs the coroutine made by f to its end and returns its result; an exception thrown inside it is
// rethrown by get().
template <class F>
auto RunOn(asio::io_context& io, F f) {
    auto future = asio::co_spawn(io, f(), asio::use_future);
    // An io_context that ran out of work stays stopped until restarted, so this allows several
    // calls on the same one.
    io.restart();
    testsupport::RunFor(io, 30s);
    return future.get();
}

asio::awaitable<void> Sleep(std::chrono::milliseconds d) {
    asio::steady_timer t(co_await asio::this_coro::executor, d);
    co_await t.async_wait(asio::use_awaitable);
}

class RedisTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* addr = std::getenv("ORVANE_REDIS_ADDR");
        if (addr == nullptr || *addr == '\0') {
            // A skip in SetUp also keeps the test body from running, so no test sees an unset
            // address.
            GTEST_SKIP() << "ORVANE_REDIS_ADDR is not set";
        }
        settings_.address = addr;
        settings_.database = 2;
    }

    Settings settings_;
    asio::io_context io_;
};

TEST_F(RedisTest, TextRoundTripIsStoredEscaped) {
    RedisClient redis(settings_);
    RunOn(io_, [&]() -> asio::awaitable<void> {
        const std::string markup = "<VAST version=\"2.0\"><Ad id=\"1\">&amp;</Ad></VAST>";
        EXPECT_FALSE(co_await redis.SetKey("itest:text", markup, 60s));
        auto raw = co_await redis.Get("itest:text");
        EXPECT_EQ(
            raw.value(),
            R"("\u003cVAST version=\"2.0\"\u003e\u003cAd id=\"1\"\u003e\u0026amp;\u003c/Ad\u003e\u003c/VAST\u003e")");
        std::string back;
        EXPECT_FALSE(co_await redis.GetKey("itest:text", back));
        EXPECT_EQ(back, markup);

        std::map<std::string, std::string> as_map;
        EXPECT_TRUE(co_await redis.GetKey("itest:text", as_map));  // a string is no object
    });
}

TEST_F(RedisTest, AbsentKeyIsNilAndLeavesDestination) {
    RedisClient redis(settings_);
    RunOn(io_, [&]() -> asio::awaitable<void> {
        // A preset value makes an unwanted write to the destination visible.
        std::string dest = "kept";
        auto ec = co_await redis.GetKey("itest:never-written", dest);
        EXPECT_EQ(ec.message(), "redis: nil");
        EXPECT_EQ(dest, "kept");
    });
}

TEST_F(RedisTest, ExpiryForms) {
    RedisClient redis(settings_);
    RunOn(io_, [&]() -> asio::awaitable<void> {
        auto ttl = [&](const char* command, const char* key) -> asio::awaitable<long long> {
            std::vector<std::string> args{command, key};
            auto r = co_await redis.c->Run(std::move(args));
            // -99 marks a failed command; Redis itself answers -1 for a key without expiry and -2
            // for an absent key.
            co_return r ? r->integer : -99;
        };
        EXPECT_FALSE(co_await redis.SetKey("itest:ex", std::string("v"), 2s));
        EXPECT_EQ(co_await ttl("TTL", "itest:ex"), 2);
        // A lifetime that is not whole seconds must keep its milliseconds: cut to 1 s it would
        // fail the lower bound, rounded up to 2 s the upper one.
        EXPECT_FALSE(co_await redis.SetKey("itest:px", std::string("v"), 1500ms));
        auto px = co_await ttl("PTTL", "itest:px");
        EXPECT_GT(px, 1000);
        EXPECT_LE(px, 1500);
        // A zero expiration stores the key without a time limit, hence the -1.
        EXPECT_FALSE(co_await redis.SetKey("itest:none", std::string("v"), 0s));
        EXPECT_EQ(co_await ttl("TTL", "itest:none"), -1);

        EXPECT_FALSE(co_await redis.SetKey("itest:short", std::string("v"), 150ms));
        std::string dest;
        EXPECT_FALSE(co_await redis.GetKey("itest:short", dest));
        // 400 ms is well past the 150 ms lifetime, so the second read must find the key gone.
        co_await Sleep(400ms);
        EXPECT_EQ((co_await redis.GetKey("itest:short", dest)).message(), "redis: nil");
    });
}

TEST_F(RedisTest, DatabaseIsSelectedOnEveryConnection) {
    RedisClient db2(settings_);
    auto other = settings_;
    other.database = 0;
    RedisClient db0(other);
    RunOn(io_, [&]() -> asio::awaitable<void> {
        EXPECT_FALSE(co_await db2.SetKey("itest:db", std::string("two"), 60s));
        std::string dest;
        // Database 0 must not see a key written through database 2; if the selection were left
        // out, both clients would share one database and this read would succeed.
        EXPECT_EQ((co_await db0.GetKey("itest:db", dest)).message(), "redis: nil");
        EXPECT_FALSE(co_await db2.GetKey("itest:db", dest));
        EXPECT_EQ(dest, "two");
    });
}

TEST_F(RedisTest, ConcurrentCallersOnSeveralContexts) {
    auto small = settings_;
    // 600 coroutines compete for 3 connections, so most have to wait for one to be released.
    small.pool_size = 3;
    RedisClient redis(small);
    constexpr int kContexts = 3;
    constexpr int kPerContext = 200;
    std::atomic<int> good{0};
    std::vector<std::unique_ptr<asio::io_context>> contexts;
    std::vector<std::thread> threads;
    for (int c = 0; c < kContexts; ++c) {
        contexts.push_back(std::make_unique<asio::io_context>());
        for (int i = 0; i < kPerContext; ++i) {
            // The loop variables are captured by value because the coroutines start only when the
            // threads below run the contexts. The client and the counter are captured by reference
            // and are declared before the contexts, so they outlive them.
            asio::co_spawn(
                *contexts.back(),
                [&redis, &good, c, i]() -> asio::awaitable<void> {
                    const std::string key = "itest:c" + std::to_string(c) + ":" + std::to_string(i);
                    // Each value is unique, since c stays below 7: context 2 with i = 3 writes
                    // "value 23". A reply delivered to the wrong caller would therefore fail the
                    // comparison.
                    const std::string value = "value " + std::to_string(i * 7 + c);
                    if (co_await redis.SetKey(key, value, 10s)) {
                        co_return;
                    }
                    std::string back;
                    if (!co_await redis.GetKey(key, back) && back == value) {
                        ++good;
                    }
                },
                asio::detached);
        }
    }
    for (auto& io : contexts) {
        threads.emplace_back([&io] { testsupport::RunFor(*io, 20s); });
    }
    for (auto& t : threads) {
        t.join();
    }
    // A failed write, a failed read or a wrong value leaves the counter short, so this one check
    // covers all 600 callers.
    EXPECT_EQ(good.load(), kContexts * kPerContext);
}

TEST_F(RedisTest, ConnectionClosedByTheServerIsReplacedOnce) {
    auto one = settings_;
    // With a single connection, the read after the kill has to come upon the one the write left
    // idle.
    one.pool_size = 1;
    RedisClient redis(one);
    RedisClient admin(settings_);
    RunOn(io_, [&]() -> asio::awaitable<void> {
        EXPECT_FALSE(co_await redis.SetKey("itest:kill", std::string("kept"), 60s));
        // Closes every other client's connection, the pooled idle one included.
        std::vector<std::string> kill{"CLIENT", "KILL", "TYPE", "normal"};
        auto killed = co_await admin.c->Run(std::move(kill));
        // CLIENT KILL with a filter spares the calling connection by default and answers with the
        // number of clients closed.
        EXPECT_TRUE(killed && killed->integer >= 1);
        std::string back;
        // The read succeeds only if the pool notices the dead connection, opens another and sends
        // the command again.
        EXPECT_FALSE(co_await redis.GetKey("itest:kill", back));
        EXPECT_EQ(back, "kept");
    });
}

TEST_F(RedisTest, UnreachableServerAtStart) {
    std::vector<std::string> lines;
    // The sink captures the local vector by reference, so it is reset before the checks, which may
    // leave the test early.
    logger::SetSinkForTesting([&](logger::Output out, std::string_view line) {
        if (out == logger::Output::kServiceLog) {
            lines.emplace_back(line);
        }
    });
    auto dead = settings_;
    dead.address = "127.0.0.1:1";
    // Initialize blocks on its PING, so both calls are made outside a coroutine. The first must
    // log one line and still return; the second reaches the live server and must add none.
    RedisClient& first = Initialize(dead);
    RedisClient& second = Initialize(settings_);
    logger::SetSinkForTesting({});
    EXPECT_EQ(&first, &second);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Unable to connect to redis dial tcp 127.0.0.1:1: Connection refused"),
              std::string::npos)
        << lines[0];

    RedisClient down(dead);
    RunOn(io_, [&]() -> asio::awaitable<void> {
        std::string dest;
        auto ec = co_await down.GetKey("itest:any", dest);
        // The caller gets the socket's own error code, not a general one from the pool.
        EXPECT_EQ(ec, asio::error::connection_refused) << ec.message();
        // The shared client works again after the second Initialize, although its first pool never
        // connected.
        EXPECT_FALSE(co_await second.Ping());
    });
}

}  // namespace
}  // namespace redisClient
