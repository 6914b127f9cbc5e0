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
constexpr double kTarget = 0.80;
constexpr double kGrowAbove = 0.90;
constexpr double kShrinkBelow = 0.55;
// One turn's reading moves the average this much: a tenth of a second of a
// burst or a lull alone does not change the count, unless the threads are
// saturated, which is acted on at once.
constexpr double kSmoothing = 0.3;
constexpr double kSaturated = 0.97;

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
    std::size_t current = 0;  // nothing steered yet
    std::vector<int> applied;
    double smoothed = 0;  // the threads' busy cores, averaged over the last half second or so
    auto last_busy = busy();
    auto last_time = std::chrono::steady_clock::now();
    for (;;) {
        const std::vector<int> fds = groups();
        if (fds.empty()) {
            co_return;
        }
        std::size_t next = current == 0 ? 1 : current;
        const auto now = std::chrono::steady_clock::now();
        const auto used = busy();
        if (current != 0 && now > last_time) {
            const double cores = std::chrono::duration<double>(used - last_busy).count() /
                                 std::chrono::duration<double>(now - last_time).count();
            smoothed = kSmoothing * cores + (1 - kSmoothing) * smoothed;
            // Saturated threads cannot wait for the average to catch up.
            const bool saturated = cores > kSaturated * static_cast<double>(current);
            next = ThreadsToSteerTo(current, threads, saturated ? cores : smoothed);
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
