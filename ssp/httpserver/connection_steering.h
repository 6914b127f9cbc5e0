#pragma once
// Which I/O threads take new connections. Every thread has a listening socket in
// the port's group; spread evenly, a lightly loaded service wakes every thread for
// every few requests, and a thread woken from sleep for each step of a request
// costs far more CPU per request than one that finds the next completion already
// waiting. So new connections go to the first few threads of the group, as many
// as the load keeps reasonably busy, and more are brought in as soon as those
// get busy. Threads left out keep serving the connections they already have.

#include <chrono>
#include <cstddef>
#include <functional>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

namespace httpserver {

/// How many threads of `threads` should take new connections next, given how
/// many do now (`current`) and the CPU the I/O threads used together over the last
/// interval, in cores (1.5: one and a half cores busy). Grows as soon as the
/// threads taking connections are busier than 95% on average, to bring them to
/// 88%; shrinks when one fewer would still be under 55% busy. The gap between the
/// two keeps the count from swinging between neighbours.
std::size_t ThreadsToSteerTo(std::size_t current, std::size_t threads, double busy_cores);

/// ThreadsToSteerTo turn by turn, with one more move: fewer threads cost less CPU
/// per request (each finds more completions waiting and sleeps less), so the
/// busy share measured on K threads overstates what K-1 would show. When K-1
/// threads could carry the load even at its cost on K, and the count has held
/// for half a second, it tries K-1; if those get too busy within the next
/// second it goes back up and waits before trying again, twice as long after
/// each failed try (2 s up to a minute).
class SteeringPolicy {
public:
    /// Turns of `interval` each; the policy's times are counted in them.
    SteeringPolicy(std::size_t threads, std::chrono::milliseconds interval);

    /// The count to steer to after a turn in which the I/O threads used `cores`
    /// (CPU seconds per second, all threads together).
    std::size_t Next(double cores);

    std::size_t current() const { return current_; }

private:
    std::size_t threads_;
    std::size_t current_ = 1;
    double smoothed_ = 0;  // busy cores, averaged over the last half second or so
    bool seeded_ = false;  // the average holds a reading of the present count
    long settle_turns_;    // how long a count is watched before a try with one fewer
    long judge_turns_;     // how long a try is watched before it counts as good
    long first_backoff_turns_;
    long max_backoff_turns_;
    long backoff_turns_;
    long turn_ = 0;
    long changed_at_ = 0;
    long tried_at_ = -1;  // the turn of the last try with one fewer, while it is judged
    long next_try_at_ = 0;
};

/// Sends the new connections of the reuseport group `listener_fd` belongs to
/// evenly and at random to the group's first `count` sockets, in the order they
/// started listening.
boost::system::error_code SteerToFirst(int listener_fd, std::size_t count);

/// Reads the CPU time the I/O threads have used so far, all together.
using BusyClock = std::function<std::chrono::nanoseconds()>;

/// What SteerByLoad steers: one socket of each listening group (each group has a
/// socket per I/O thread), asked again each turn; none left ends the steering.
using SteeredGroups = std::function<std::vector<int>()>;

/// Every `interval`, measures the I/O threads' CPU over the interval and steers
/// each group to the number of its `threads` sockets SteeringPolicy asks for;
/// `steered` hears of every change. Starts with one thread. When the kernel will
/// not steer a group, the groups stay spread evenly over every thread, the log
/// says so and `steered` hears of them all.
boost::asio::awaitable<void> SteerByLoad(SteeredGroups groups, std::size_t threads, BusyClock busy,
                                         std::chrono::milliseconds interval,
                                         std::function<void(std::size_t)> steered);

}  // namespace httpserver
