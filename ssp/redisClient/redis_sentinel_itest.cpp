// The client against the Sentinel set of scripts/test: finding the primary,
// logging in, and following a failover.

#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>

#include "ssp/logger/logger.h"
#include "ssp/redisClient/redis_client.h"
#include "tests/support/redis_set.h"

namespace redisClient {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using boost::system::error_code;

// Shared by the client settings and by the raw SELECT in the kill test, so that both address the
// same keys.
constexpr int kDb = 13;

// Drives one coroutine to its end on an io_context of its own. run() returns once no work is left,
// and get() then hands over the result or rethrows what the coroutine threw.
template <class T>
T RunTask(asio::awaitable<T> task) {
    asio::io_context io;
    auto f = asio::co_spawn(io, std::move(task), asio::use_future);
    io.run();
    return f.get();
}

// Every test starts from a set that WaitWhole has accepted, because the failover tests change
// which server is primary. Without the environment the tests are skipped, not failed.
class Sentinels : public ::testing::Test {
  protected:
    void SetUp() override {
        auto set = testsupport::RedisSet::FromEnvironment();
        if (!set) {
            // GTEST_SKIP returns from SetUp, so the empty optional is not dereferenced below, and
            // the test body does not run.
            GTEST_SKIP() << "ORVANE_TEST_REDIS_* not set (run through scripts/test)";
        }
        set_ = *set;
        ASSERT_TRUE(set_.WaitWhole(60s)) << "the Sentinel set is not whole";
    }

    // Gives the error of the write if it failed, otherwise that of the read; an empty code means
    // both commands went through. The lambda captures by reference, which holds because RunTask
    // finishes the coroutine before the lambda and the arguments go away.
    error_code SetAndGet(RedisClient& redis, const std::string& key) {
        return RunTask([&]() -> asio::awaitable<error_code> {
            if (auto ec = co_await redis.SetKey(key, std::string("v"), 60s)) {
                co_return ec;
            }
            std::string back;
            co_return co_await redis.GetKey(key, back);
        }());
    }

    testsupport::RedisSet set_;
};

TEST_F(Sentinels, LoginForms) {
    const std::string primary = set_.Primary();
    ASSERT_FALSE(primary.empty());
    struct Case {
        const char* name;
        bool sentinels;
        std::string user, password, sentinel_password;
        error_code want;
    };
    // The first five cases connect straight to the primary, the last three ask the Sentinels for
    // it. The two refusals have separate codes, so a wrong Sentinel password can be told from a
    // wrong one on the primary.
    const std::vector<Case> cases{
        {"ACL user", false, set_.user, set_.password, "", {}},
        {"password alone (default user)", false, "", set_.default_password, "", {}},
        {"wrong password", false, set_.user, "wrong", "", Errc::kLoginRefused},
        {"unknown user", false, "nobody", set_.password, "", Errc::kLoginRefused},
        {"no login", false, "", "", "", Errc::kServerError},  // NOAUTH, as before this setting
        {"through the Sentinels", true, set_.user, set_.password, set_.sentinel_password, {}},
        {"wrong sentinel password", true, set_.user, set_.password, "wrong", Errc::kSentinelLoginRefused},
        {"wrong password through the Sentinels", true, set_.user, "wrong", set_.sentinel_password,
         Errc::kLoginRefused},
    };
    for (const auto& c : cases) {
        Settings s = c.sentinels ? set_.ClientSettings(kDb) : Settings{};
        s.database = kDb;
        if (!c.sentinels) {
            s.address = primary;
        }
        // Replaces the logins that ClientSettings may have filled in, so that the case alone
        // decides them.
        s.user = c.user;
        s.password = c.password;
        s.sentinel_password = c.sentinel_password;
        // A new client for each case: a connection already logged in by an earlier case would hide
        // a wrong password.
        RedisClient redis(s);
        EXPECT_EQ(SetAndGet(redis, "itest:login"), c.want) << c.name;
    }
}

TEST_F(Sentinels, SecretsNeverReachTheLog) {
    std::vector<std::string> lines;
    // The sink holds a reference to `lines`, so it has to be removed before the vector goes out of
    // scope.
    logger::SetSinkForTesting([&](logger::Output, std::string_view line) { lines.emplace_back(line); });
    auto s = set_.ClientSettings(kDb);
    s.password = "wrong-secret-1";
    s.sentinel_password = "wrong-secret-2";
    Initialize(s);
    // With the right Sentinel password the second attempt can get past the Sentinels, so that the
    // wrong password for the primary comes into play too.
    s.sentinel_password = set_.sentinel_password;
    Initialize(s);
    logger::SetSinkForTesting({});
    // With no lines captured the loop below would pass without checking anything.
    ASSERT_FALSE(lines.empty());
    for (const auto& line : lines) {
        // The shared prefix "wrong-secret" covers both wrong passwords with one search.
        EXPECT_EQ(line.find("wrong-secret"), std::string::npos) << line;
        EXPECT_EQ(line.find(set_.sentinel_password), std::string::npos) << line;
    }
}

TEST_F(Sentinels, SentinelsThatDoNotAnswerAreSkipped) {
    auto s = set_.ClientSettings(kDb);
    s.sentinels.insert(s.sentinels.begin(), "127.0.0.1:1");
    // The offset counts the entry just inserted: real Sentinels A and B become port 1, A, port 2,
    // B. It needs at least one real Sentinel in the list.
    s.sentinels.insert(s.sentinels.begin() + 2, "127.0.0.1:2");
    RedisClient redis(s);
    EXPECT_FALSE(SetAndGet(redis, "itest:skip"));

    s.sentinels = {"127.0.0.1:1", "127.0.0.1:2"};
    RedisClient none(s);
    // When no Sentinel can be reached, the caller gets the connection's own error code.
    EXPECT_EQ(SetAndGet(none, "itest:skip"), asio::error::connection_refused);
}

// A failover the Sentinels are asked for: the old primary is demoted while the
// client's connections to it stay open. Its writes then meet READONLY, or the
// switch announcement comes first; either way every write goes through.
TEST_F(Sentinels, GracefulFailoverLosesNoWrite) {
    RedisClient redis(set_.ClientSettings(kDb));
    // Opens a connection to the old primary before the failover, so that the demotion meets a
    // client already in use.
    ASSERT_FALSE(SetAndGet(redis, "itest:graceful"));
    const std::string before = set_.Primary();
    {
        // A Sentinel speaks the Redis protocol, so an ordinary pool can send it the command. It
        // has its own password and no numbered databases, hence 0.
        Settings s;
        s.address = set_.sentinels[1];
        s.database = 0;
        s.password = set_.sentinel_password;
        Pool sentinel(s);
        std::vector<std::string> failover{"SENTINEL", "FAILOVER", set_.master};
        // An OK says only that the failover has been started. The switch comes later, which is why
        // the loop below polls for it.
        auto reply = RunTask(sentinel.Run(std::move(failover)));
        ASSERT_TRUE(reply) << reply.error().message();
    }
    int failed = 0;
    int written = 0;
    const auto end = std::chrono::steady_clock::now() + 20s;
    // Writes go on until the primary has changed and at least 50 were made, or 20 seconds are
    // over. If the switch shows after 10 writes, 40 more follow and test the new primary.
    while (std::chrono::steady_clock::now() < end && (set_.Primary() == before || written < 50)) {
        failed += SetAndGet(redis, "itest:graceful:" + std::to_string(written)) ? 1 : 0;
        ++written;
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_NE(set_.Primary(), before);
    EXPECT_EQ(failed, 0) << written;
    // Later tests need the demoted server back as a replica.
    ASSERT_TRUE(set_.WaitWhole(60s));
}

// The primary killed: commands fail until the Sentinels have promoted the
// replica, then go to it without a new client; a key written before the kill
// (and acknowledged by the replica) is still there.
TEST_F(Sentinels, FollowsTheNewPrimaryAfterAKill) {
    RedisClient redis(set_.ClientSettings(kDb));
    const std::string primary = set_.Primary();
    auto replicated = RunTask([&]() -> asio::awaitable<boost::system::result<std::vector<Reply>>> {
        // SELECT holds for one connection, and WAIT counts the replicas that have that
        // connection's earlier writes, so the three must share one. The value carries JSON quotes
        // because GetKey decodes it. WAIT asks for 1 replica and gives up after 2000 ms.
        std::vector<std::vector<std::string>> commands{{"SELECT", std::to_string(kDb)},
                                                       {"SET", "itest:kept", "\"before\""},
                                                       {"WAIT", "1", "2000"}};
        co_return co_await redis.c->RunOnOneConnection(std::move(commands));
    }());
    // The last reply is WAIT's count of replicas. A timeout without an acknowledgement gives 0,
    // and the key might then be lost with the primary.
    ASSERT_TRUE(replicated && replicated->back().integer == 1);

    const auto killed = std::chrono::steady_clock::now();
    // SIGKILL cannot be caught, so the server has no chance to close down in order or hand over.
    ASSERT_TRUE(set_.Signal(primary, SIGKILL));
    int failures = 0;
    bool recovered = false;
    while (std::chrono::steady_clock::now() - killed < 30s) {
        // The same client is used throughout: recovery has to come from its finding the new
        // primary, not from fresh settings.
        if (!SetAndGet(redis, "itest:after")) {
            recovered = true;
            break;
        }
        ++failures;
        std::this_thread::sleep_for(50ms);
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - killed);
    std::printf("writes failed for %lld ms (%d failures) after the primary was killed\n",
                static_cast<long long>(took.count()), failures);
    EXPECT_TRUE(recovered);
    EXPECT_NE(set_.Primary(), primary);
    std::string kept;
    EXPECT_FALSE(RunTask(redis.GetKey("itest:kept", kept)));
    EXPECT_EQ(kept, "before");

    // The old primary comes back while another server holds its role. The client must go on
    // working after that, and the next test finds the set whole.
    ASSERT_TRUE(set_.Restart(primary));
    ASSERT_TRUE(set_.WaitWhole(60s));
    EXPECT_FALSE(SetAndGet(redis, "itest:after-return"));
}

}  // namespace
}  // namespace redisClient
