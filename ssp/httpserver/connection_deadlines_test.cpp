#include "ssp/httpserver/connection_deadlines.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <array>
#include <chrono>
#include <deque>
#include <string>

namespace httpserver {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

// What the hook was told, per stage.
std::array<int, kStages> told{};
void Count(Stage stage) { ++told[static_cast<std::size_t>(stage)]; }
int TimedOut(Stage stage) { return told[static_cast<std::size_t>(stage)]; }

// Server ends of loopback connections, each with its client end kept open.
struct Connections {
    asio::io_context ctx;
    tcp::acceptor acceptor{ctx, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    std::deque<tcp::socket> clients, servers;  // references stay valid as they grow

    tcp::socket& Add() {
        clients.emplace_back(ctx).connect(acceptor.local_endpoint());
        servers.push_back(acceptor.accept());
        return servers.back();
    }
    // Runs the loop for `d`. (Not io_context::run_for: on the io_uring loop its
    // time limit can complete into another operation after it returned.)
    void RunFor(std::chrono::steady_clock::duration d) {
        ctx.restart();
        asio::steady_timer stop(ctx, d);
        stop.async_wait([this](const boost::system::error_code&) { ctx.stop(); });
        ctx.run();
    }
    // Whether the client of this server end has seen the connection end.
    bool Ended(const tcp::socket& server) {
        for (std::size_t i = 0; i < servers.size(); ++i) {
            if (&servers[i] == &server) {
                char byte = 0;
                return ::recv(clients[i].native_handle(), &byte, 1, MSG_DONTWAIT) == 0;
            }
        }
        return false;
    }
};

TEST(ConnectionLimits, EachStageHasItsOwn) {
    ConnectionLimits limits;
    EXPECT_EQ(limits.Of(Stage::kHead), std::chrono::steady_clock::duration(10s));
    EXPECT_EQ(limits.Of(Stage::kBody), std::chrono::steady_clock::duration(10s));
    EXPECT_EQ(limits.Of(Stage::kWrite), std::chrono::steady_clock::duration(10s));
    limits.body = 2s;
    limits.write = 3s;
    EXPECT_EQ(limits.Of(Stage::kHead), std::chrono::steady_clock::duration(10s));
    EXPECT_EQ(limits.Of(Stage::kBody), std::chrono::steady_clock::duration(2s));
    EXPECT_EQ(limits.Of(Stage::kWrite), std::chrono::steady_clock::duration(3s));
}

TEST(ConnectionDeadlines, EndsWhatOutstaysItsStageAndTellsTheHook) {
    Connections c;
    auto& deadlines = asio::use_service<ConnectionDeadlines>(c.ctx);
    const int body_before = TimedOut(Stage::kBody);
    const int write_before = TimedOut(Stage::kWrite);

    tcp::socket& late = c.Add();
    tcp::socket& released = c.Add();
    tcp::socket& longer = c.Add();
    tcp::socket& shorter = c.Add();
    deadlines.Watch(late, Stage::kBody, 100ms, Count);
    auto h = deadlines.Watch(released, Stage::kBody, 100ms, Count);
    // A later entry with a sooner deadline is not held up behind the longer one.
    deadlines.Watch(longer, Stage::kWrite, 10s, Count);
    deadlines.Watch(shorter, Stage::kWrite, 100ms);  // ended, and nobody told
    deadlines.Release(h);

    c.RunFor(800ms);  // the limit plus one tick and some
    EXPECT_TRUE(c.Ended(late));
    EXPECT_FALSE(c.Ended(released));
    EXPECT_FALSE(c.Ended(longer));
    EXPECT_TRUE(c.Ended(shorter));
    EXPECT_EQ(TimedOut(Stage::kBody) - body_before, 1);
    EXPECT_EQ(TimedOut(Stage::kWrite) - write_before, 0);
}

TEST(ConnectionDeadlines, AGuardMovesFromStageToStageAndReleasesAtTheEnd) {
    Connections c;
    auto& deadlines = asio::use_service<ConnectionDeadlines>(c.ctx);
    ConnectionLimits limits;
    limits.head = 10s;
    limits.body = 150ms;
    limits.timed_out = Count;
    tcp::socket& s = c.Add();
    const int head_before = TimedOut(Stage::kHead);
    const int body_before = TimedOut(Stage::kBody);
    {
        DeadlineGuard guard(deadlines, s, limits);
        guard.Start(Stage::kHead);
        c.RunFor(300ms);
        EXPECT_FALSE(c.Ended(s));  // the head's 10 s
        guard.Start(Stage::kBody);
        c.RunFor(800ms);
        EXPECT_TRUE(c.Ended(s));
    }
    EXPECT_EQ(TimedOut(Stage::kHead) - head_before, 0);
    EXPECT_EQ(TimedOut(Stage::kBody) - body_before, 1);

    tcp::socket& kept = c.Add();
    {
        DeadlineGuard guard(deadlines, kept, limits);
        guard.Start(Stage::kBody);
    }
    c.RunFor(600ms);  // nothing watched: the ticker stops and the loop ends
    EXPECT_FALSE(c.Ended(kept));
}

}  // namespace
}  // namespace httpserver
