/*
 * Drives the HTTP client end to end against servers on the loopback address and checks both what
 * the caller finds in the Response and what the server saw of the request. A typical test makes an
 * io_context, which has a client of its own, starts a mock DSP, runs a coroutine that awaits Get
 * or Post, and then compares the mock's connection count and recorded requests. Default limits,
 * the destination policy and the proxy variable outlive a single loop, so the tests that change
 * them set them before the client's loop is made and put them back afterwards. A test that starts
 * a server thread itself joins it before reading that server's records.
 */
#include "ssp/curl/client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/this_coro.hpp>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ssp/curl/curl_error.h"
#include "ssp/curl/mock_dsp.h"
#include "tests/support/run_for.h"

namespace curl {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::MockDsp;
using testing::Received;
using testing::Reply;
using testing::RunTest;

// A zero timeout means no time limit; the body cap of kDefaultMaxBody still applies, and no
// redirect is followed.
const Options kNoLimits;

// Sets the whole-call limit only, so max_redirects stays zero and a 302 comes back to the caller
// as the answer.
Options WithTimeout(std::chrono::milliseconds t) {
    Options o;
    o.timeout = t;
    return o;
}

// ok() says that an answer was read whole, not that its status was good, so the 500 row must pass
// it as well.
TEST(Client, AnswersOfEveryStatusCarryTheirBody) {
    struct Case {
        const char* path;
        long status;
        std::string body;
    };
    // The last row is exactly 4 * 1024 * 1024 = 4194304 bytes, the cap itself: a body of that size
    // is still accepted, and only a longer one fails.
    const std::vector<Case> cases = {
        {"/ok", 200, R"({"id":"1"})"},
        {"/nocontent", 204, ""},
        {"/error", 500, "<html>oops</html>"},
        {"/gzip", 200, R"({"id":"gz"})"},  // decoded transparently
        {"/justfits", 200, std::string(kDefaultMaxBody, 'y')},
    };
    asio::io_context ctx;
    MockDsp dsp(ctx, testing::StandardRoute);
    RunTest(ctx, [&]() -> asio::awaitable<void> {
        // Each call is awaited before the next begins, which is what lets a single connection
        // serve them all; overlapping calls would open more.
        for (const auto& c : cases) {
            Response r = co_await Get(dsp.Url(c.path), WithTimeout(5s));
            EXPECT_TRUE(r.ok()) << c.path << ": " << r.error_text;
            EXPECT_EQ(r.status, c.status) << c.path;
            EXPECT_EQ(r.body, c.body) << c.path;
        }
    });
    // Every call went over the one keep-alive connection.
    EXPECT_EQ(dsp.connections(), 1);
    // An ASSERT, because the next line indexes the first request and must not run on an empty
    // list.
    ASSERT_EQ(dsp.received().size(), cases.size());
    EXPECT_NE(dsp.received()[0].headers.at("accept-encoding").find("gzip"), std::string::npos);
}

TEST(Client, PostSendsBodyWithDeclaredLengthAndHeaders) {
    asio::io_context ctx;
    MockDsp dsp(ctx, testing::StandardRoute);
    // 3 MiB stays valid although the answer cap is 4 MiB for a different reason: max_body limits
    // what is received, not what is sent.
    const std::string body(3 * 1024 * 1024, 'b');  // large enough for libcurl to want "Expect"
    RunTest(ctx, [&]() -> asio::awaitable<void> {
        std::vector<std::string> headers = {"Content-Type: application/json", "X-Test: 1"};
        Response r = co_await Post(dsp.Url("/ok"), body, headers, WithTimeout(5s));
        EXPECT_TRUE(r.ok()) << r.error_text;
    });
    ASSERT_EQ(dsp.received().size(), 1u);
    const Received& got = dsp.received()[0];
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.body, body);
    // The length is declared up front as 3145728, so the body must not also be sent chunked, and
    // no "Expect" header may make the call wait for an interim answer.
    EXPECT_EQ(got.headers.at("content-length"), std::to_string(body.size()));
    EXPECT_EQ(got.headers.count("transfer-encoding"), 0u);
    EXPECT_EQ(got.headers.count("expect"), 0u);
    EXPECT_EQ(got.headers.at("content-type"), "application/json");
    EXPECT_EQ(got.headers.at("x-test"), "1");
}

// Checks stage and code together, since the code alone does not tell where a call stopped: /slow
// and /slowbody both end in CURLE_OPERATION_TIMEDOUT after 150 ms, but only the second had a
// response under way and so reports kBody.
TEST(Client, FailuresNameTheStageTheyHappenedIn) {
    struct Case {
        std::string url;  // "@path" means the mock DSP's path
        Options options;
        Stage stage;
        CURLcode code;
    };
    // With three redirects allowed, /loop runs out of them after redirect answers have already
    // arrived, so the expected stage is kBody rather than kTransport.
    Options follow = WithTimeout(5s);
    follow.max_redirects = 3;
    // The two over-long bodies are expected to fail with different codes, so a caller that wants
    // to recognise the size cap has to know both. An empty URL and one without a scheme count as
    // an unsupported protocol, not as a parse failure.
    const std::vector<Case> cases = {
        {"@/slow", WithTimeout(150ms), Stage::kTransport, CURLE_OPERATION_TIMEDOUT},
        {"@/slowbody", WithTimeout(150ms), Stage::kBody, CURLE_OPERATION_TIMEDOUT},
        {"@/big", WithTimeout(5s), Stage::kBody, CURLE_FILESIZE_EXCEEDED},
        {"@/bigchunked", WithTimeout(5s), Stage::kBody, CURLE_WRITE_ERROR},
        {"@/loop", follow, Stage::kBody, CURLE_TOO_MANY_REDIRECTS},
        {"ftp://127.0.0.1/x", WithTimeout(5s), Stage::kTransport, CURLE_UNSUPPORTED_PROTOCOL},
        {"", WithTimeout(5s), Stage::kTransport, CURLE_UNSUPPORTED_PROTOCOL},
        {"127.0.0.1/no-scheme", WithTimeout(5s), Stage::kTransport, CURLE_UNSUPPORTED_PROTOCOL},
    };
    asio::io_context ctx;
    MockDsp dsp(ctx, testing::StandardRoute);
    RunTest(ctx, [&]() -> asio::awaitable<void> {
        for (const auto& c : cases) {
            // "@/slow" loses its first character and becomes the mock's URL for "/slow"; the other
            // entries, the empty one included, are used as they stand.
            const std::string url = c.url.starts_with("@") ? dsp.Url(c.url.substr(1)) : c.url;
            const auto start = std::chrono::steady_clock::now();
            Response r = co_await Get(url, c.options);
            const auto took = std::chrono::steady_clock::now() - start;
            EXPECT_EQ(r.failed, c.stage) << url << ": " << r.error_text;
            EXPECT_EQ(r.error, MakeError(c.code)) << url << ": " << r.error_text;
            // Holds for /slowbody too: what had arrived before the time limit is not handed out as
            // if it were an answer.
            EXPECT_TRUE(r.body.empty()) << url;
            EXPECT_FALSE(r.error_text.empty()) << url;
            // Most rows allow 5 s, so staying under 2 s shows that they failed for their own
            // reason and did not just run into the time limit.
            EXPECT_LT(took, 2s) << url;
        }
    });
}

// These URLs cannot be parsed at all, which is what sets kBuild apart from the unsupported schemes
// of the test above. No server is needed.
TEST(Client, MalformedUrlFailsBeforeAnythingIsSent) {
    asio::io_context ctx;
    RunTest(ctx, [&]() -> asio::awaitable<void> {
        // An unclosed bracket, a port above 65535 and a space inside the host name.
        for (const char* url : {"http://[::1", "http://host:99999/", "http://exa mple.com/"}) {
            Response r = co_await Get(url, WithTimeout(1s));
            EXPECT_EQ(r.failed, Stage::kBuild) << url;
        }
    });
}

// The same URL is called twice and only max_redirects differs: with 10 the final answer is
// returned, with zero the 302 itself, which is a success and not a failure.
TEST(Client, FollowsRedirectsWhenAsked) {
    asio::io_context ctx;
    MockDsp dsp(ctx, testing::StandardRoute);
    RunTest(ctx, [&]() -> asio::awaitable<void> {
        Options follow = WithTimeout(5s);
        follow.max_redirects = 10;
        Response followed = co_await Get(dsp.Url("/redirect"), follow);
        EXPECT_TRUE(followed.ok());
        EXPECT_EQ(followed.body, R"({"id":"1"})");
        Response kept = co_await Get(dsp.Url("/redirect"), WithTimeout(5s));
        EXPECT_TRUE(kept.ok());
        EXPECT_EQ(kept.status, 302);
    });
}

// The first call sets everything that could stick to a handle: a method, a body, a header, a
// redirect limit and a short timeout. The later calls ask for none of it and would show a
// leftover.
TEST(Client, ReusedHandlesCarryNothingFromTheirPreviousCall) {
    asio::io_context ctx;
    MockDsp dsp(ctx, testing::StandardRoute);
    RunTest(ctx, [&]() -> asio::awaitable<void> {
        Options first = WithTimeout(150ms);
        first.max_redirects = 3;
        std::vector<std::string> headers = {"X-Test: 1"};
        Response posted = co_await Post(dsp.Url("/redirect"), "body", headers, first);
        EXPECT_EQ(posted.body, R"({"id":"1"})");
        // Same handle: no redirects followed, no headers, no body, no time limit.
        Response kept = co_await Get(dsp.Url("/redirect"), Options{});
        EXPECT_EQ(kept.status, 302);
        // /slow does not answer within 150 ms, as the failure table shows, so a time limit left
        // over from the first call would end this one.
        Response slow = co_await Get(dsp.Url("/slow"), Options{});
        EXPECT_TRUE(slow.ok()) << slow.error_text;
        EXPECT_EQ(slow.body, "late");
    });
    ASSERT_EQ(dsp.received().size(), 4u);
    // The first POST accounts for two requests, the redirect and its target, so the plain GETs are
    // the entries 2 and 3.
    for (std::size_t i = 2; i < 4; ++i) {
        EXPECT_EQ(dsp.received()[i].method, "GET");
        EXPECT_EQ(dsp.received()[i].body, "");
        EXPECT_EQ(dsp.received()[i].headers.count("x-test"), 0u);
    }
}

TEST(Client, RefusedConnectionIsATransportFailure) {
    asio::io_context ctx;
    // Bind a port and close it again, so nothing listens there.
    std::string url;
    {
        // Port 0 lets the system pick a free port. The URL has to be built inside this block,
        // while the acceptor still knows its endpoint; leaving the block closes it.
        asio::ip::tcp::acceptor a(ctx, {asio::ip::make_address("127.0.0.1"), 0});
        url = "http://127.0.0.1:" + std::to_string(a.local_endpoint().port()) + "/";
    }
    RunTest(ctx, [&]() -> asio::awaitable<void> {
        Response r = co_await Get(url, WithTimeout(2s));
        EXPECT_EQ(r.failed, Stage::kTransport);
        // A destination the policy refuses gives this same stage and code; only Response::refused
        // tells the two apart.
        EXPECT_EQ(r.error, MakeError(CURLE_COULDNT_CONNECT));
    });
}

// Installs `list` (empty: the default policy) with `own_port` as a listener of
// ours, for one test; the stand-ins' policy comes back afterwards.
class PolicyScope {
  public:
    // An empty list leaves the allow list unset, which is not the same as allowing nothing by an
    // explicit list. Zero for own_port names no listener, since no server can be reached on port
    // 0.
    explicit PolicyScope(const std::string& list, std::uint16_t own_port = 0) {
        DestinationPolicy policy;
        if (!list.empty()) {
            policy.SetAllowList(ParseAllowList(list).entries);
        }
        policy.SetOwnListeners({own_port}, {});
        InstallDestinationPolicy(std::move(policy));
    }
    // The default policy refuses loopback, so without this the tests that follow could not reach
    // their mock servers. As a destructor it also runs when a test returns early.
    ~PolicyScope() { testing::AllowStandIns(); }
};

// Counts connections as well as reading the Response: a refusal has to come before the connect, so
// the refused server must not see even an opened connection.
TEST(Client, DestinationPolicyIsAppliedBeforeConnecting) {
    asio::io_context ctx;
    MockDsp target(ctx, testing::StandardRoute);
    // Takes what follows the last colon, so a URL ending in ":8080" gives "8080"; the empty path
    // keeps anything from standing after the port.
    const auto port_of = [](const MockDsp& d) {
        const std::string url = d.Url("");
        return url.substr(url.rfind(':') + 1);
    };
    const std::string port = port_of(target);
    // Sends every request on to the target, which listens on another port, so a list entry with a
    // port can allow the redirector and still leave the target out.
    MockDsp redirector(ctx, [&](const Received&) {
        return Reply{.status = 302, .headers = {{"Location", target.Url("/ok")}}};
    });
    const struct {
        const char* name;
        std::string list;  // empty: the default policy
        bool own_listener;
        std::string url;
        Refusal want;  // kNone: reached
        int redirector_connections;
    } cases[] = {
        {"direct client, default policy", "", false, target.Url("/ok"), Refusal::kLoopback, 0},
        {"libcurl, default policy", "", false, "http://u@127.0.0.1:" + port + "/ok", Refusal::kLoopback, 0},
        {"name resolving to loopback", "", false, "http://localhost:" + port + "/ok", Refusal::kLoopback, 0},
        {"not listed", "10.0.0.0/8,example.com", false, target.Url("/ok"), Refusal::kNotListed, 0},
        {"redirect to an address not listed", "127.0.0.1:" + port_of(redirector), false,
         redirector.Url("/to-target"), Refusal::kNotListed, 1},
        {"own listener, listed", "127.0.0.1", true, target.Url("/ok"), Refusal::kOwnListener, 0},
        {"own listener through libcurl", "127.0.0.1", true, "http://u@127.0.0.1:" + port + "/ok",
         Refusal::kOwnListener, 0},
        {"listed name, direct client", "localhost:" + port, false, "http://localhost:" + port + "/ok",
         Refusal::kNone, 0},
        {"listed name, libcurl", "localhost:" + port, false, "http://u@localhost:" + port + "/ok", Refusal::kNone,
         0},
        {"listed address", "127.0.0.1:" + port, false, target.Url("/ok"), Refusal::kNone, 0},
        {"redirect to a listed address", "127.0.0.1", false, redirector.Url("/to-target"), Refusal::kNone, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both servers live through all the cases and their counts keep growing, so each case
        // compares against the count before it.
        const int target_before = target.connections();
        const int redirector_before = redirector.connections();
        {
            // Declared before the loop and therefore destroyed after it, so the policy of the case
            // stays installed as long as its client exists.
            PolicyScope scope(c.list, c.own_listener ? static_cast<std::uint16_t>(std::stoi(port)) : 0);
            // A fresh client per case, so no kept connection carries over.
            asio::io_context loop;
            // The servers run on a thread of their own because RunTest drives only the client's
            // loop here.
            std::thread server([&] { testsupport::RunFor(ctx, 3s); });
            RunTest(loop, [&]() -> asio::awaitable<void> {
                Options o = WithTimeout(2s);
                o.max_redirects = 3;
                Response r = co_await Get(c.url, o);
                EXPECT_EQ(r.refused, c.want) << r.error_text;
                if (c.want == Refusal::kNone) {
                    EXPECT_TRUE(r.ok()) << r.error_text;
                    EXPECT_EQ(r.status, 200);
                } else {
                    // The stage is kTransport even when a redirect's target is refused, although
                    // the redirector's 302 had already arrived.
                    EXPECT_EQ(r.failed, Stage::kTransport);
                    EXPECT_EQ(r.error, MakeError(CURLE_COULDNT_CONNECT)) << r.error_text;
                    // localhost may resolve to the IPv4 or the IPv6 loopback address first, and
                    // the first refusal is the one reported.
                    EXPECT_TRUE(r.refused_destination == "127.0.0.1:" + port ||
                                r.refused_destination == "[::1]:" + port)
                        << r.refused_destination;
                }
            });
            // The order matters: stop ends the run, join waits until the thread has left it, and
            // only then may restart prepare the io_context for the next case. After the join the
            // connection counts no longer change under the checks below.
            ctx.stop();
            server.join();
            ctx.restart();
        }
        // An unlisted redirect target gives one connection to the redirector and none to the
        // target; a listed one gives one to each.
        EXPECT_EQ(target.connections() - target_before, c.want == Refusal::kNone ? 1 : 0);
        EXPECT_EQ(redirector.connections() - redirector_before, c.redirector_connections);
    }
}

TEST(Client, ManyCallsInFlightOnOneThread) {
    constexpr int kCalls = 400;
    asio::io_context ctx;
    // The 20 ms delay keeps early calls open while later ones start; with instant answers the
    // calls might never overlap.
    MockDsp dsp(ctx, [](const Received&) { return Reply{.status = 200, .body = "bid", .delay = 20ms}; });
    int ok = 0;
    int done = 0;
    RunTest(ctx, [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        for (int i = 0; i < kCalls; ++i) {
            // A detached call reports nothing back, so it counts itself in done. The counters need
            // no lock, as the calls all run on this one loop, but they must outlive the calls
            // because they are captured by reference.
            asio::co_spawn(
                ex,
                [&]() -> asio::awaitable<void> {
                    Response r = co_await Get(dsp.Url("/x"), WithTimeout(10s));
                    ok += r.ok() && r.body == "bid";
                    ++done;
                },
                asio::detached);
        }
        asio::steady_timer t(ex);
        // Polls every 5 ms and gives the loop back in between; a blocking wait here would stop the
        // very calls it waits for.
        while (done < kCalls) {
            t.expires_after(5ms);
            co_await t.async_wait(asio::use_awaitable);
        }
        // done is raised only after Get has returned, so by now no transfer may still be
        // registered.
        EXPECT_EQ((co_await CurrentClient())->InFlight(), 0u);
    });
    EXPECT_EQ(ok, kCalls);
    // The calls overlapped: more than one connection, at most one per call.
    EXPECT_GT(dsp.connections(), 1);
    EXPECT_LE(dsp.connections(), kCalls);
}

// The loop keeps the targets of URLs it called; more URLs than it keeps, each
// called twice in turn, must each still reach their own path and port.
TEST(Client, EveryUrlReachesItsOwnTargetAfterManyOthers) {
    asio::io_context ctx;
    // Answers with the path it was asked for, so a call sent with another URL's target shows up in
    // its own body.
    const auto echo = [](const Received& r) { return Reply{.status = 200, .body = r.target}; };
    MockDsp first(ctx, echo);
    MockDsp second(ctx, echo);
    RunTest(ctx, [&]() -> asio::awaitable<void> {
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < 50; ++i) {
                const std::string path = "/p" + std::to_string(i);
                // Even numbers go to the first server and odd ones to the second, so neighbouring
                // URLs differ in port as well as in path.
                MockDsp& dsp = i % 2 == 0 ? first : second;
                Response r = co_await Get(dsp.Url(path), WithTimeout(5s));
                EXPECT_EQ(r.body, path) << "round " << round;
            }
        }
    });
    // 25 paths per server in two rounds make 50. A right path sent to the wrong port would still
    // echo correctly, and only these counts would show it.
    EXPECT_EQ(first.received().size(), 50u);
    EXPECT_EQ(second.received().size(), 50u);
}

TEST(ClientLimits, ProcessCapSharedOutOverLoops) {
    // 5 over 2 loops is rounded up to 3, and 1 over 4 still gives 1, so the shares may add up to
    // more than the cap. Zero loops gives the whole cap, and a cap of zero still gives one
    // connection.
    const struct {
        long cap;
        std::size_t loops;
        long share;
    } cases[] = {{16384, 2, 8192}, {5, 2, 3}, {1, 4, 1}, {7, 0, 7}, {0, 2, 1}};
    for (const auto& c : cases) {
        EXPECT_EQ(ShareOfProcessLimit(c.cap, c.loops).max_host_connections, c.share)
            << c.cap << "/" << c.loops;
    }
}

// Calls beyond the per-host cap wait for a connection, and still end at their timeout.
TEST(ClientLimits, CallsBeyondTheCapQueueWithinTheirTimeout) {
    ClientLimits two;
    two.max_host_connections = 2;
    SetDefaultLimits(two);
    asio::io_context ctx;  // its client is made now, with the cap of two
    MockDsp dsp(ctx, [](const Received& r) {
        return Reply{.status = 200, .body = "bid", .delay = r.target == "/late" ? 400ms : 30ms};
    });
    int ok = 0;
    int timed_out = 0;
    RunTest(ctx, [&]() -> asio::awaitable<void> {
        auto ex = co_await asio::this_coro::executor;
        int done = 0;
        // Eight calls of 30 ms over two connections take about four rounds, some 120 ms, well
        // inside their 5 s: queued calls must succeed, not fail for want of a connection.
        for (int i = 0; i < 8; ++i) {
            asio::co_spawn(
                ex,
                [&]() -> asio::awaitable<void> {
                    Response r = co_await Get(dsp.Url("/x"), WithTimeout(5s));
                    ok += r.ok();
                    ++done;
                },
                asio::detached);
        }
        asio::steady_timer t(ex);
        while (done < 8) {
            t.expires_after(5ms);
            co_await t.async_wait(asio::use_awaitable);
        }
        // Both connections busy for 400 ms: the third call times out waiting.
        done = 0;
        const auto start = std::chrono::steady_clock::now();
        // Starts at the largest duration, so the check below fails if no call timed out at all.
        auto waited = std::chrono::steady_clock::duration::max();
        for (const auto limit : {2000ms, 2000ms, 150ms}) {
            asio::co_spawn(
                ex,
                [&, limit]() -> asio::awaitable<void> {
                    Response r = co_await Get(dsp.Url("/late"), WithTimeout(limit));
                    ok += r.ok();
                    if (r.error == MakeError(CURLE_OPERATION_TIMEDOUT)) {
                        ++timed_out;
                        waited = std::chrono::steady_clock::now() - start;
                    }
                    ++done;
                },
                asio::detached);
        }
        while (done < 3) {
            t.expires_after(5ms);
            co_await t.async_wait(asio::use_awaitable);
        }
        // No connection comes free before 400 ms, so ending before 380 ms shows that the 150 ms
        // limit also ran while the call was queued.
        EXPECT_LT(waited, 380ms);
    });
    SetDefaultLimits(ClientLimits{});
    // Eight quick calls and the two long ones that got a connection; the third long call is the
    // one counted as timed out.
    EXPECT_EQ(ok, 10);
    EXPECT_EQ(timed_out, 1);
    EXPECT_LE(dsp.connections(), 2);
}

// With process budgets, the calls of every loop to one host keep to one cap
// together, while one loop alone may have all of it: a call beyond it on one
// loop waits for a call on another to end, or for its own time limit.
TEST(ClientLimits, ProcessBudgetsCapCallsOverLoops) {
    // Two loops on two threads call this server, so it cannot share the io_context of either.
    testing::MockDspThread dsp([](const Received& r) {
        return Reply{.status = 200, .body = "bid", .delay = r.target == "/late" ? 300ms : 1ms};
    });
    ClientLimits limits;
    limits.max_host_connections = 1;  // each loop's share: not what limits them now
    limits.process_budgets = std::make_shared<HostBudgets>(2);
    SetDefaultLimits(limits);  // for the loops' clients, made at their first calls
    asio::io_context first;
    asio::io_context second;
    const auto start = std::chrono::steady_clock::now();
    // The other loop's calls come while the first one has the cap in flight.
    std::thread other([&] {
        // At 50 ms both places in the budget are taken until about 300 ms. The first call here
        // gives up at about 150 ms, and the second waits for a place and gets through after 300
        // ms.
        std::this_thread::sleep_for(50ms);
        RunTest(second, [&]() -> asio::awaitable<void> {
            Response quick = co_await Get(dsp.Url("/x"), WithTimeout(100ms));
            EXPECT_EQ(quick.error, MakeError(CURLE_OPERATION_TIMEDOUT));
            Response waited = co_await Get(dsp.Url("/x"), WithTimeout(2s));
            EXPECT_TRUE(waited.ok()) << waited.error_text;
            // start was taken before the long calls began, so an earlier finish would mean that
            // this call went out beside them, past the cap of two.
            EXPECT_GE(std::chrono::steady_clock::now() - start, 290ms);
        });
    });
    int first_ok = 0;
    RunTest(first, [&]() -> asio::awaitable<void> {
        // One loop may have the whole cap in flight.
        auto ex = co_await asio::this_coro::executor;
        int done = 0;
        for (int i = 0; i < 2; ++i) {
            asio::co_spawn(
                ex,
                [&]() -> asio::awaitable<void> {
                    Response r = co_await Get(dsp.Url("/late"), WithTimeout(5s));
                    first_ok += r.ok();
                    ++done;
                },
                asio::detached);
        }
        asio::steady_timer t(ex);
        while (done < 2) {
            t.expires_after(5ms);
            co_await t.async_wait(asio::use_awaitable);
        }
    });
    // Joined before the defaults are put back, because the second loop's client takes its limits
    // at its first call, on that thread.
    other.join();
    SetDefaultLimits(ClientLimits{});
    EXPECT_EQ(first_ok, 2);
    // Two long calls and the one that waited successfully.
    EXPECT_EQ(dsp.Calls(), 3u);  // the call that timed out waiting never left
}

TEST(Client, CancelledCallEndsAtOnceAndFreesItsHandle) {
    using namespace asio::experimental::awaitable_operators;
    asio::io_context ctx;
    MockDsp dsp(ctx, testing::StandardRoute);
    RunTest(ctx, [&]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor, 50ms);
        const auto start = std::chrono::steady_clock::now();
        // The first operand to finish cancels the other, and the expression ends only when both
        // have. Index 1 means that the timer won; with no time limit on the call, nothing but the
        // cancellation could end it this early.
        auto winner = co_await (Get(dsp.Url("/slow"), kNoLimits) || timer.async_wait(asio::use_awaitable));
        EXPECT_EQ(winner.index(), 1u);
        EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
        Client* client = co_await CurrentClient();
        EXPECT_EQ(client->InFlight(), 0u);
        // The client stays usable afterwards.
        Response r = co_await Get(dsp.Url("/ok"), WithTimeout(5s));
        EXPECT_TRUE(r.ok());
    });
}


// A proxy named in the environment carries the calls (the absolute URL as the
// request target); without one, calls go straight to the server.
TEST(Client, ProxyFromTheEnvironmentWhenTheClientStarts) {
    for (const bool with_proxy : {true, false}) {
        asio::io_context server_ctx;
        // Both servers exist in both rounds, so the requests each one recorded show which way the
        // call went.
        MockDsp proxy(server_ctx, testing::StandardRoute);
        MockDsp direct(server_ctx, testing::StandardRoute);
        const std::string proxy_url = proxy.Url("");
        if (with_proxy) {
            ::setenv("http_proxy", proxy_url.c_str(), 1);
        }
        // Made after the variable is set, since its client takes the proxy setting when it starts.
        asio::io_context ctx;
        std::thread server([&] { testsupport::RunFor(server_ctx, 5s); });
        RunTest(ctx, [&]() -> asio::awaitable<void> {
            Response r = co_await Get(direct.Url("/ok"), WithTimeout(3s));
            EXPECT_TRUE(r.ok()) << r.error_text;
        });
        ::unsetenv("http_proxy");
        // Stopped and joined before the ASSERTs: returning early with the thread still joinable
        // would terminate the whole program.
        server_ctx.stop();
        server.join();
        SCOPED_TRACE(with_proxy ? "with a proxy" : "without a proxy");
        ASSERT_EQ(proxy.received().size(), with_proxy ? 1u : 0u);
        ASSERT_EQ(direct.received().size(), with_proxy ? 0u : 1u);
        if (with_proxy) {
            EXPECT_EQ(proxy.received()[0].target, direct.Url("/ok"));
        } else {
            EXPECT_EQ(direct.received()[0].target, "/ok");
        }
    }
}

// A kept connection the server closed while it sat in the pool, or left a stray
// byte on after its answer: the next call finds out when its answer does not
// begin with a status line, and sends once more on a new connection.
TEST(Client, SpoiltKeptConnectionIsReplacedOnce) {
    // The server is written out by hand on blocking sockets, as the test needs control over when a
    // connection is closed and over bytes sent after a complete answer.
    for (const bool stray_byte : {false, true}) {
        SCOPED_TRACE(stray_byte ? "stray byte" : "closed");
        asio::io_context server_ctx;
        asio::ip::tcp::acceptor acceptor(server_ctx, {asio::ip::make_address("127.0.0.1"), 0});
        const auto port = acceptor.local_endpoint().port();
        std::vector<std::string> requests;
        std::thread server([&] {
            // Stands outside the loop so that a connection with a stray byte stays open. In the
            // other round nothing is stored here, and each socket closes at the end of its
            // iteration.
            std::vector<asio::ip::tcp::socket> kept;
            // One answer per accepted connection, so the body "second" can only have come over a
            // new one.
            for (const char* answer : {"first", "second"}) {
                asio::ip::tcp::socket s(server_ctx);
                boost::system::error_code accepted;
                acceptor.accept(s, accepted);
                if (accepted) {
                    return;  // the test gave up on this call
                }
                std::string in;
                char buf[4096];
                boost::system::error_code ec;
                // A GET has no body, so the blank line ends the request; an error ends the loop
                // too, should the client hang up first.
                while (in.find("\r\n\r\n") == std::string::npos && !ec) {
                    in.append(buf, s.read_some(asio::buffer(buf), ec));
                }
                requests.push_back(in.substr(0, in.find("\r\n")));
                const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " +
                                          std::to_string(std::strlen(answer)) + "\r\n\r\n" + answer;
                asio::write(s, asio::buffer(reply), ec);
                if (stray_byte) {
                    // The pause lets the answer arrive on its own, so the byte turns up on a
                    // connection already put back for reuse.
                    std::this_thread::sleep_for(20ms);
                    asio::write(s, asio::buffer("!", 1), ec);
                    kept.push_back(std::move(s));  // open, but of no further use
                }
                // Otherwise closed after one answer, although the answer allowed keeping it.
            }
        });
        asio::io_context ctx;
        RunTest(ctx, [&]() -> asio::awaitable<void> {
            const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/again";
            Response first = co_await Get(url, WithTimeout(3s));
            EXPECT_EQ(first.body, "first") << first.error_text;
            // Longer than the server's 20 ms pause, so the connection is spoilt before the second
            // call picks it up.
            asio::steady_timer pause(co_await asio::this_coro::executor, 50ms);
            co_await pause.async_wait(asio::use_awaitable);  // the close or the byte reaches this side
            Response second = co_await Get(url, WithTimeout(3s));
            EXPECT_EQ(second.body, "second") << second.error_text;
        });
        ::shutdown(acceptor.native_handle(), SHUT_RDWR);  // wakes an accept still waiting
        server.join();
        // The attempt on the spoilt connection is not listed, as the server reads one request per
        // connection; the repeat must carry the same request line.
        EXPECT_EQ(requests, (std::vector<std::string>{"GET /again HTTP/1.1", "GET /again HTTP/1.1"}));
    }
}

// A host name is looked up (the test's name resolves to the loopback addresses,
// of which the server listens on one); later calls reuse the connection.
TEST(Client, HostNamesAreResolved) {
    asio::io_context ctx;
    MockDsp dsp(ctx, testing::StandardRoute);
    std::string url = dsp.Url("/ok");
    url.replace(url.find("127.0.0.1"), 9, "localhost");
    RunTest(ctx, [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 3; ++i) {
            Response r = co_await Get(url, WithTimeout(3s));
            EXPECT_TRUE(r.ok()) << r.error_text;
            EXPECT_EQ(r.body, R"({"id":"1"})");
        }
    });
    EXPECT_EQ(dsp.connections(), 1);
    ASSERT_EQ(dsp.received().size(), 3u);
    EXPECT_EQ(dsp.received()[0].headers.at("host"), url.substr(7, url.find('/', 7) - 7));
}

// Kept connections are capped over all hosts: past the cap, a connection is
// closed instead of kept.
TEST(ClientLimits, KeptConnectionsAreCappedOverAllHosts) {
    ClientLimits one;
    one.max_idle_connections = 1;
    SetDefaultLimits(one);
    asio::io_context ctx;  // its client is made now, keeping one connection at most
    MockDsp first(ctx, testing::StandardRoute);
    MockDsp second(ctx, testing::StandardRoute);
    RunTest(ctx, [&]() -> asio::awaitable<void> {
        // The first server's connection takes the only idle place, so both calls to the second
        // open and close their own, and the last call finds the first one still there. Dropping
        // the oldest connection instead would turn the two counts round.
        for (const auto* dsp : {&first, &second, &second, &first}) {
            Response r = co_await Get(dsp->Url("/ok"), WithTimeout(3s));
            EXPECT_TRUE(r.ok()) << r.error_text;
        }
    });
    SetDefaultLimits(ClientLimits{});
    EXPECT_EQ(first.connections(), 1);   // kept, and used again
    EXPECT_EQ(second.connections(), 2);  // the cap was reached: closed after each call
}

}  // namespace
}  // namespace curl
