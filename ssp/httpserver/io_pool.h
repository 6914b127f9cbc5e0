#pragma once
// One io_context per core, each run by one thread. Accepted connections are
// spread over them round robin; everything a connection does stays on its
// context, so per-context clients need no locks.

#include <atomic>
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
    std::size_t Size() const { return contexts_.size(); }

    /// Runs every context on a thread of its own and waits until all stop.
    void Run();
    void Stop();

private:
    using Guard = boost::asio::executor_work_guard<boost::asio::io_context::executor_type>;
    std::vector<std::unique_ptr<boost::asio::io_context>> contexts_;
    std::vector<Guard> guards_;
    std::atomic<std::size_t> next_{0};
};

}  // namespace httpserver
