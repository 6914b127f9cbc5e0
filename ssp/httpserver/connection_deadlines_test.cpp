#include "ssp/httpserver/connection_deadlines.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <deque>
#include <string>

#include "ssp/metrics/metrics.h"
#include "ssp/metrics/samples.h"

namespace httpserver {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace std::chrono_literals;

double TimedOut(const char* stage) {
    const std::string series = std::string("orvane_connections_timed_out_total{stage=\"") + stage + "\"}";
    const auto samples = metrics::ParseSamples(metrics::Scrape());
    const auto it = samples.find(series);
    return it == samples.end() ? -1 : it->second;
}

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
    // Runs the loop for `d`; the ticker keeps it busy while anything is watched.
    void RunFor(std::chrono::steady_clock::duration d) {
        ctx.restart();
        ctx.run_for(d);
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

TEST(ConnectionDeadlines, ClosesWhatOutstaysItsStageAndCountsIt) {
    Connections c;
    auto& deadlines = asio::use_service<ConnectionDeadlines>(c.ctx);
    const double body_before = TimedOut("body");
    const double write_before = TimedOut("write");
    ASSERT_GE(body_before, 0);

    tcp::socket& late = c.Add();
    tcp::socket& released = c.Add();
    tcp::socket& longer = c.Add();
    tcp::socket& shorter = c.Add();
    deadlines.Watch(late, Stage::kBody, 100ms);
    auto h = deadlines.Watch(released, Stage::kBody, 100ms);
    // A later entry with a sooner deadline is not held up behind the longer one.
    deadlines.Watch(longer, Stage::kWrite, 10s);
    deadlines.Watch(shorter, Stage::kWrite, 100ms);
    deadlines.Release(h);

    c.RunFor(800ms);  // the limit plus one tick and some
    EXPECT_FALSE(late.is_open());
    EXPECT_TRUE(released.is_open());
    EXPECT_TRUE(longer.is_open());
    EXPECT_FALSE(shorter.is_open());
    EXPECT_EQ(TimedOut("body") - body_before, 1);
    EXPECT_EQ(TimedOut("write") - write_before, 1);
}

TEST(ConnectionDeadlines, AGuardMovesFromStageToStageAndReleasesAtTheEnd) {
    Connections c;
    auto& deadlines = asio::use_service<ConnectionDeadlines>(c.ctx);
    ConnectionLimits limits;
    limits.head = 10s;
    limits.body = 150ms;
    tcp::socket& s = c.Add();
    const double head_before = TimedOut("head");
    const double body_before = TimedOut("body");
    {
        DeadlineGuard guard(deadlines, s, limits);
        guard.Start(Stage::kHead);
        c.RunFor(300ms);
        EXPECT_TRUE(s.is_open());  // the head's 10 s
        guard.Start(Stage::kBody);
        c.RunFor(800ms);
        EXPECT_FALSE(s.is_open());
    }
    EXPECT_EQ(TimedOut("head") - head_before, 0);
    EXPECT_EQ(TimedOut("body") - body_before, 1);

    tcp::socket& kept = c.Add();
    {
        DeadlineGuard guard(deadlines, kept, limits);
        guard.Start(Stage::kBody);
    }
    c.RunFor(600ms);  // nothing watched: the ticker stops and the loop ends
    EXPECT_TRUE(kept.is_open());
}

}  // namespace
}  // namespace httpserver
