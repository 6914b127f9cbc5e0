#include "ssp/httpserver/connection_steering.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <vector>

namespace {

using httpserver::ThreadsToSteerTo;

TEST(ThreadsToSteerTo, FollowsTheLoad) {
    struct Case {
        std::size_t current, threads;
        double busy;
        std::size_t want;
    };
    const Case cases[] = {
        {1, 15, 0.0, 1},     // idle: one thread
        {1, 15, 0.93, 1},    // busy, not yet too busy
        {1, 15, 0.96, 2},    // past 95%: one more
        {2, 15, 2.0, 3},     // both saturated: they show no more than they can do
        {4, 15, 4.1, 5},     // saturated: enough to bring them to 88%
        {8, 15, 7.9, 9},
        {14, 15, 14.0, 15},  // never more than there are
        {3, 15, 1.2, 3},     // between the marks: stays
        {2, 15, 0.6, 2},
        {2, 15, 0.5, 1},   // one would be under 55% busy
        {15, 15, 1.0, 2},  // load gone: straight down to what it needs
        {0, 4, 0.0, 1},    // nothing steered yet counts as one
        {9, 4, 4.0, 4},
        {1, 1, 5.0, 1},
        {3, 15, -1.0, 1},  // a clock that went back reads as idle
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ThreadsToSteerTo(c.current, c.threads, c.busy), c.want)
            << c.current << " of " << c.threads << " at " << c.busy << " cores";
    }
}

// A steady load settles at once: the count a turn asks for is the one the next
// turn keeps, whatever count it came from.
TEST(ThreadsToSteerTo, SettlesUnderASteadyLoad) {
    constexpr std::size_t kThreads = 16;
    for (std::size_t current = 1; current <= kThreads; ++current) {
        for (double busy = 0; busy <= kThreads; busy += 0.05) {
            const std::size_t next = ThreadsToSteerTo(current, kThreads, busy);
            EXPECT_EQ(ThreadsToSteerTo(next, kThreads, busy), next) << "from " << current << " at " << busy;
        }
    }
}

// A port's group of listening sockets on 127.0.0.1, in listening order.
class Group {
  public:
    explicit Group(std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            const int one = 1;
            ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = port_;
            EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            EXPECT_EQ(::listen(fd, 128), 0);
            socklen_t size = sizeof a;
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
            port_ = a.sin_port;
            fds_.push_back(fd);
        }
    }
    ~Group() {
        for (const int fd : fds_) {
            ::close(fd);
        }
    }
    int Fd(std::size_t i) const { return fds_[i]; }

    // Makes `n` connections and tells how many each socket was handed.
    std::vector<int> Spread(int n) {
        for (int i = 0; i < n; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = port_;
            EXPECT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
            ::close(c);
        }
        std::vector<int> taken(fds_.size(), 0);
        for (std::size_t i = 0; i < fds_.size(); ++i) {
            for (int fd; (fd = ::accept(fds_[i], nullptr, nullptr)) >= 0;) {
                ::close(fd);
                ++taken[i];
            }
        }
        return taken;
    }

  private:
    std::vector<int> fds_;
    in_port_t port_ = 0;
};

TEST(SteerToFirst, NewConnectionsGoToTheFirstSockets) {
    Group group(4);
    ASSERT_FALSE(httpserver::SteerToFirst(group.Fd(2), 1));  // any socket of the group steers it all
    EXPECT_EQ(group.Spread(20), (std::vector<int>{20, 0, 0, 0}));

    ASSERT_FALSE(httpserver::SteerToFirst(group.Fd(0), 2));
    const std::vector<int> two = group.Spread(60);
    EXPECT_GT(two[0], 0);
    EXPECT_GT(two[1], 0);
    EXPECT_EQ(two[0] + two[1], 60);

    ASSERT_FALSE(httpserver::SteerToFirst(group.Fd(0), 4));
    for (const int n : group.Spread(200)) {
        EXPECT_GT(n, 0);
    }
}
// Spread over more threads, each request costs more: every thread sleeps and is
// woken more often. Here each thread beyond the first adds 12%.
double CoresUsed(double load, std::size_t threads) {
    return std::min(static_cast<double>(threads), load * (1 + 0.12 * static_cast<double>(threads - 1)));
}

// After a burst has brought many threads in, the count comes down to the
// fewest that carry the load, though on more threads the load looks too big for
// fewer; and a count that cannot go lower tries it ever more rarely.
TEST(SteeringPolicy, ComesDownToTheFewestThreadsThatCarryTheLoad) {
    constexpr auto kTurn = std::chrono::milliseconds(100);
    httpserver::SteeringPolicy policy(15, kTurn);
    for (int turn = 0; turn < 20; ++turn) {
        policy.Next(CoresUsed(6.0, policy.current()));
    }
    ASSERT_GE(policy.current(), 6u);
    // 1.6 cores of work: 1.79 on two threads, 1.98 on three, more on four; the
    // busy-share rule alone would stay at four (it shrinks below 55%).
    for (int turn = 0; turn < 100; ++turn) {
        policy.Next(CoresUsed(1.6, policy.current()));
    }
    EXPECT_EQ(policy.current(), 2u);
    // A minute more: one thread cannot carry it, and the tries with one are few.
    int changes = 0;
    int on_two = 0;
    for (int turn = 0; turn < 600; ++turn) {
        const std::size_t before = policy.current();
        changes += policy.Next(CoresUsed(1.6, before)) != before;
        on_two += policy.current() == 2;
    }
    EXPECT_LE(changes, 14);
    EXPECT_GE(on_two, 590);
    EXPECT_EQ(policy.current(), 2u);
}

// A load that three threads carry and two would not, at the same cost on
// either: each try with two fails, and the waits between tries grow to a
// minute. A lull that takes the count down starts them afresh, so after the
// next burst the count comes back down within seconds.
TEST(SteeringPolicy, FailedTriesWaitLongerUntilTheLoadGoes) {
    constexpr auto kTurn = std::chrono::milliseconds(100);
    httpserver::SteeringPolicy policy(15, kTurn);
    const auto run = [&](double cores, int turns) {  // the load costs the same on any count
        int tries = 0;
        for (int turn = 0; turn < turns; ++turn) {
            const std::size_t before = policy.current();
            tries += policy.Next(std::min(cores, static_cast<double>(before))) < before;
        }
        return tries;
    };
    run(2.5, 20);
    ASSERT_EQ(policy.current(), 3u);
    // Tries after 0.5 s, then waits of 2, 4, 8, 16 and 32 s: six tries in 64 s,
    // where one every 1.5 s would make forty; the last leaves a wait of a minute.
    const int tries = run(1.95, 640);
    EXPECT_EQ(tries, 6);
    EXPECT_EQ(policy.current(), 3u);
    run(0.1, 50);
    EXPECT_EQ(policy.current(), 1u);
    run(2.5, 20);
    ASSERT_EQ(policy.current(), 3u);
    run(1.6, 20);
    EXPECT_EQ(policy.current(), 2u);
}

// The loop measures, steers and reports each change, and ends once there is
// nothing left to steer.
TEST(SteerByLoad, FollowsTheMeasuredLoad) {
    Group group(4);
    boost::asio::io_context ctx;
    boost::asio::steady_timer guard(ctx, std::chrono::seconds(5));
    std::atomic<double> cores{3.0};
    const auto start = std::chrono::steady_clock::now();
    std::chrono::nanoseconds busy{0};
    auto last = start;
    auto clock = [&] {  // as busy as `cores` says since the last reading
        const auto now = std::chrono::steady_clock::now();
        busy += std::chrono::duration_cast<std::chrono::nanoseconds>((now - last) * cores.load());
        last = now;
        return busy;
    };
    std::vector<std::size_t> steered;
    bool open = true;
    auto groups = [&] { return open ? std::vector<int>{group.Fd(0)} : std::vector<int>{}; };
    bool ended = false;
    boost::asio::co_spawn(ctx,
                          httpserver::SteerByLoad(groups, 4, clock, std::chrono::milliseconds(5),
                                                  [&](std::size_t n) {
                                                      steered.push_back(n);
                                                      if (n == 4) {
                                                          cores = 0.2;  // the load goes
                                                      } else if (n == 1 && steered.size() > 1) {
                                                          open = false;
                                                      }
                                                  }),
                          [&](std::exception_ptr) {
                              ended = true;
                              guard.cancel();
                          });
    guard.async_wait([&](boost::system::error_code ec) {
        if (!ec) {
            ctx.stop();  // bounded, whatever the steering does
        }
    });
    ctx.run();
    EXPECT_TRUE(ended);
    // Saturated, it goes straight to every thread; the lull is averaged, so it
    // comes down in steps as the average falls.
    ASSERT_GE(steered.size(), 3u);
    EXPECT_EQ(steered[0], 1u);
    EXPECT_EQ(steered[1], 4u);
    EXPECT_EQ(steered.back(), 1u);
    EXPECT_TRUE(std::is_sorted(steered.begin() + 1, steered.end(), std::greater<>())) << steered.size();
    EXPECT_EQ(group.Spread(20), (std::vector<int>{20, 0, 0, 0}));
}

// Where the kernel will not steer, every thread keeps taking connections, and
// the steering says so and ends.
TEST(SteerByLoad, ARefusedGroupLeavesEveryThreadTakingConnections) {
    boost::asio::io_context ctx;
    std::vector<std::size_t> steered;
    bool ended = false;
    const int not_a_socket = ::dup(STDIN_FILENO);
    boost::asio::co_spawn(ctx,
                          httpserver::SteerByLoad([&] { return std::vector<int>{not_a_socket}; }, 4,
                                                  [] { return std::chrono::nanoseconds{0}; },
                                                  std::chrono::milliseconds(5),
                                                  [&](std::size_t n) { steered.push_back(n); }),
                          [&](std::exception_ptr) { ended = true; });
    ctx.run();
    ::close(not_a_socket);
    EXPECT_TRUE(ended);
    EXPECT_EQ(steered, (std::vector<std::size_t>{4}));
}

}  // namespace
