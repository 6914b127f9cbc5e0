#include "ssp/httpserver/connection_steering.h"

#include <linux/filter.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ssp/logger/logger.h"

namespace httpserver {

namespace {

// The share of a thread's time the threads taking connections are kept near:
// busy enough that a completion mostly finds the thread awake, idle enough that
// a burst has room before the next turn brings more threads in.
constexpr double kTarget = 0.88;
constexpr double kGrowAbove = 0.95;
constexpr double kShrinkBelow = 0.55;
// One turn's reading moves the average this much: a tenth of a second of a
// burst or a lull alone does not change the count, unless the threads are
// saturated, which is acted on at once.
constexpr double kSmoothing = 0.3;
constexpr double kSaturated = 0.97;
// A try with one thread fewer: when K-1 threads could carry the load even at
// what it costs spread over K (they would be less busy than that, each finding
// more work waiting), watched for that long first, judged for that long after.
constexpr double kTryFewerBelow = 1.0;
constexpr auto kSettle = std::chrono::milliseconds(500);
constexpr auto kJudge = std::chrono::milliseconds(1000);
constexpr auto kFirstBackoff = std::chrono::seconds(2);
constexpr auto kMaxBackoff = std::chrono::seconds(60);

long Turns(std::chrono::milliseconds span, std::chrono::milliseconds interval) {
    return std::max<long>(1, static_cast<long>(span / std::max(interval, std::chrono::milliseconds(1))));
}

std::size_t ThreadsFor(double busy_cores, std::size_t threads) {
    const auto wanted = static_cast<std::size_t>(std::ceil(busy_cores / kTarget));
    return std::clamp<std::size_t>(wanted, 1, threads);
}

}  // namespace

std::size_t ThreadsToSteerTo(std::size_t current, std::size_t threads, double busy_cores) {
    threads = std::max<std::size_t>(threads, 1);
    current = std::clamp<std::size_t>(current, 1, threads);
    busy_cores = std::max(busy_cores, 0.0);
    if (busy_cores > kGrowAbove * static_cast<double>(current)) {
        // Threads at their limit show no more than they can do: at least one more.
        return std::min(threads, std::max(current + 1, ThreadsFor(busy_cores, threads)));
    }
    if (current > 1 && busy_cores < kShrinkBelow * static_cast<double>(current - 1)) {
        return ThreadsFor(busy_cores, threads);
    }
    return current;
}

SteeringPolicy::SteeringPolicy(std::size_t threads, std::chrono::milliseconds interval)
    : threads_(std::max<std::size_t>(threads, 1)),
      settle_turns_(Turns(kSettle, interval)),
      judge_turns_(Turns(kJudge, interval)),
      first_backoff_turns_(Turns(kFirstBackoff, interval)),
      max_backoff_turns_(Turns(kMaxBackoff, interval)),
      backoff_turns_(first_backoff_turns_) {}

std::size_t SteeringPolicy::Next(double cores) {
    ++turn_;
    cores = std::max(cores, 0.0);
    // The first reading after a change is the first of the new count: the
    // average starts again from it rather than carrying the old count's cost.
    smoothed_ = seeded_ ? kSmoothing * cores + (1 - kSmoothing) * smoothed_ : cores;
    seeded_ = true;
    // Saturated threads cannot wait for the average to catch up.
    const bool saturated = cores > kSaturated * static_cast<double>(current_);
    std::size_t next = ThreadsToSteerTo(current_, threads_, saturated ? cores : smoothed_);
    if (tried_at_ >= 0) {
        if (next > current_) {
            // One fewer could not carry it: back up, and wait longer before the next try.
            next_try_at_ = turn_ + backoff_turns_;
            backoff_turns_ = std::min(2 * backoff_turns_, max_backoff_turns_);
            tried_at_ = -1;
        } else if (turn_ - tried_at_ >= judge_turns_) {
            backoff_turns_ = first_backoff_turns_;
            tried_at_ = -1;
        }
    }
    if (next < current_) {
        // The load went down by itself: what failed before says nothing of the next load.
        backoff_turns_ = first_backoff_turns_;
        next_try_at_ = 0;
        tried_at_ = -1;
    }
    if (next == current_ && current_ > 1 && tried_at_ < 0 && turn_ - changed_at_ >= settle_turns_ &&
        turn_ >= next_try_at_ && smoothed_ < kTryFewerBelow * static_cast<double>(current_ - 1)) {
        next = current_ - 1;
        tried_at_ = turn_;
    }
    if (next != current_) {
        current_ = next;
        changed_at_ = turn_;
        seeded_ = false;
    }
    return current_;
}

boost::system::error_code SteerToFirst(int listener_fd, std::size_t count) {
    // The kernel runs this on each new connection's first packet; its answer is
    // the index of the socket, in the group's listening order, that takes it.
    sock_filter code[] = {
        {BPF_LD | BPF_W | BPF_ABS, 0, 0, static_cast<__u32>(SKF_AD_OFF + SKF_AD_RANDOM)},
        {BPF_ALU | BPF_MOD | BPF_K, 0, 0, static_cast<__u32>(std::max<std::size_t>(count, 1))},
        {BPF_RET | BPF_A, 0, 0, 0},
    };
    sock_fprog program{static_cast<unsigned short>(std::size(code)), code};
    if (::setsockopt(listener_fd, SOL_SOCKET, SO_ATTACH_REUSEPORT_CBPF, &program, sizeof program) != 0) {
        return {errno, boost::system::system_category()};
    }
    return {};
}

boost::asio::awaitable<void> SteerByLoad(SteeredGroups groups, std::size_t threads, BusyClock busy,
                                         std::chrono::milliseconds interval,
                                         std::function<void(std::size_t)> steered) {
    boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor);
    SteeringPolicy policy(threads, interval);
    std::size_t current = 0;  // nothing steered yet
    std::vector<int> applied;
    auto last_busy = busy();
    auto last_time = std::chrono::steady_clock::now();
    for (;;) {
        const std::vector<int> fds = groups();
        if (fds.empty()) {
            co_return;
        }
        std::size_t next = policy.current();
        const auto now = std::chrono::steady_clock::now();
        const auto used = busy();
        if (current != 0 && now > last_time) {
            next = policy.Next(std::chrono::duration<double>(used - last_busy).count() /
                               std::chrono::duration<double>(now - last_time).count());
        }
        last_busy = used;
        last_time = now;
        if (next != current || fds != applied) {
            for (const int fd : fds) {
                if (auto ec = SteerToFirst(fd, next)) {
                    // A kernel that refuses one group refuses them all: none is steered.
                    SSP_LOG("new connections stay spread over every I/O thread: steering refused:", ec.message());
                    if (steered) {
                        steered(threads);
                    }
                    co_return;
                }
            }
            applied = fds;
            if (next != current && steered) {
                steered(next);
            }
            current = next;
        }
        timer.expires_after(interval);
        co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
}

}  // namespace httpserver
