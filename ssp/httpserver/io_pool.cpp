/*
 * Spreads I/O over several io_contexts, each run by a single thread. Work guards made in the
 * constructor keep an idle context from returning early. Run drives the first context on the
 * calling thread and the others on threads it starts, then blocks until Stop ends them all.
 */
#include "ssp/httpserver/io_pool.h"

#include <sched.h>

#include <algorithm>

namespace httpserver {

std::size_t UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

IoPool::IoPool(std::size_t threads) {
    if (threads == 0) {
        threads = 1;
    }
    for (std::size_t i = 0; i < threads; ++i) {
        contexts_.push_back(std::make_unique<boost::asio::io_context>(1));
        guards_.emplace_back(contexts_.back()->get_executor());
    }
}

IoPool::~IoPool() { Stop(); }

boost::asio::io_context& IoPool::Next() {
    // Round robin: with 3 contexts, successive calls get 0, 1, 2, 0. Relaxed order is enough, as
    // no other data depends on the counter.
    return *contexts_[next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size()];
}

void IoPool::Run() {
    std::vector<std::thread> threads;
    for (std::size_t i = 1; i < contexts_.size(); ++i) {
        threads.emplace_back([ctx = contexts_[i].get()] { ctx->run(); });
    }
    std::vector<clockid_t> clocks;
    clockid_t clock;
    if (::pthread_getcpuclockid(::pthread_self(), &clock) == 0) {
        clocks.push_back(clock);
    }
    for (auto& t : threads) {
        if (::pthread_getcpuclockid(t.native_handle(), &clock) == 0) {
            clocks.push_back(clock);
        }
    }
    clocks_ = std::move(clocks);
    contexts_.front()->run();
    // Emptied before the joins, because a joined thread's clock id is no longer valid; CpuTime
    // then returns zero.
    clocks_.clear();
    for (auto& t : threads) {
        t.join();
    }
}

std::chrono::nanoseconds IoPool::CpuTime() const {
    std::chrono::nanoseconds total{0};
    for (const clockid_t clock : clocks_) {
        timespec ts{};
        if (::clock_gettime(clock, &ts) == 0) {
            total += std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
        }
    }
    return total;
}

void IoPool::Stop() {
    guards_.clear();
    // stop() makes run() return without waiting for handlers still queued.
    for (auto& ctx : contexts_) {
        ctx->stop();
    }
}

}  // namespace httpserver
