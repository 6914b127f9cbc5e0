#pragma once
// Runs an io_context for at most a given time, as io_context::run_for does.
// run_for and run_until must not be used in this code base: on Boost 1.81's
// io_uring loop their time limit is a request on the stack of the waiting call,
// and its completion can arrive after that call returned and be taken for
// another operation's (Asio 1.28.1 fixed it). A watchdog thread stops the
// loop at the limit instead; the loop returns earlier when it runs out of work.

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>

namespace testsupport {

inline std::size_t RunFor(boost::asio::io_context& ctx, std::chrono::steady_clock::duration limit) {
    std::mutex m;
    std::condition_variable finished;
    bool done = false;
    bool stopped = false;
    std::thread watchdog([&] {
        std::unique_lock lock(m);
        if (!finished.wait_for(lock, limit, [&] { return done; })) {
            stopped = true;
            ctx.stop();
        }
    });
    const std::size_t handlers = ctx.run();
    {
        std::lock_guard lock(m);
        done = true;
    }
    finished.notify_one();
    watchdog.join();
    if (stopped) {
        ctx.restart();  // as after run_for: the loop can be run again
    }
    return handlers;
}

}  // namespace testsupport
