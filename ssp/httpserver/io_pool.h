#pragma once
// One io_context per core, each run by one thread. Each context accepts on a
// socket of its own in the port's group, and serves a connection it took to the
// end: everything a connection does stays on its context, so per-context clients
// need no locks. Which contexts the kernel hands new connections to is steered
// by the load (connection_steering.h), or left to its even spread.

#include <pthread.h>
#include <time.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

namespace httpserver {

/// The cores this process may run on (its CPU affinity, which taskset, cpusets
/// and container limits narrow), at least 1: one I/O thread each. More threads
/// than that would only take turns on the same cores.
std::size_t UsableCores();

class IoPool {
public:
    explicit IoPool(std::size_t threads);
    ~IoPool();

    boost::asio::io_context& Main() { return *contexts_.front(); }
    boost::asio::io_context& Next();
    /// The `i`th context (modulo the pool's size).
    boost::asio::io_context& At(std::size_t i) { return *contexts_[i % contexts_.size()]; }
    std::size_t Size() const { return contexts_.size(); }

    /// Runs every context on a thread of its own and waits until all stop.
    void Run();
    void Stop();

    /// CPU time the pool's threads have used, all together; zero before Run.
    std::chrono::nanoseconds CpuTime() const;

private:
    using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
    std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
    std::vector<Guard> guards_;
    std::atomic<std::size_t> next_{0};
    // Filled by Run before the first handler runs on the main context.
    std::vector<clockid_t> clocks_;
};

}  // namespace httpserver
