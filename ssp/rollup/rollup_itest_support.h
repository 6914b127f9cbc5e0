#pragma once
// Integration tests of the roll-up only: running a task to its end and stamping
// rows with local wall-clock times.

#include <time.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "ssp/clickConnect/block.h"

namespace rollup::testing {

/// Runs `task` on an I/O context of its own and returns its result.
template <class T>
T RunTask(boost::asio::awaitable<T> task) {
    boost::asio::io_context io;
    auto f = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    io.run();
    return f.get();
}

/// Seconds since the epoch of a local wall-clock time, as the recorders stamp rows.
inline clickConnect::DateTime Local(int y, int mo, int d, int h, int mi) {
    struct tm t {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_isdst = -1;
    return {static_cast<std::uint32_t>(::mktime(&t))};
}

}  // namespace rollup::testing
