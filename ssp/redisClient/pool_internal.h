#pragma once
// What pool.cpp and pool_sentinel.cpp share: a connection and its reader.

#include <hiredis/hiredis.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ssp/redisClient/pool.h"

namespace redisClient {

inline constexpr auto kToken = boost::asio::as_tuple(boost::asio::use_awaitable);

struct ReaderDeleter {
    void operator()(redisReader* r) const { redisReaderFree(r); }
};

struct Pool::Conn {
    explicit Conn(boost::asio::io_context& io) : socket(io), timer(io), reader(redisReaderCreate()) {}
    boost::asio::ip::tcp::socket socket;
    boost::asio::steady_timer timer;
    std::unique_ptr<redisReader, ReaderDeleter> reader;
    std::chrono::steady_clock::time_point last_used;
    std::uint64_t generation = 0;  // the primary it was opened to
};

// Asking the Sentinels where the primary is: one round at a time; callers that
// come while one runs wait for its end.
struct Pool::Discovery {
    bool running = false;
    std::chrono::steady_clock::time_point finished{};
    boost::system::error_code result;
    std::size_t first = 0;  // the Sentinel that answered last is asked first
    std::vector<std::shared_ptr<boost::asio::steady_timer>> waiters;
    std::chrono::steady_clock::time_point logged{};  // the last "no sentinel answered" line
};

Reply CopyReply(const redisReply* r);

/// "host:port" (an IPv6 host bracketed) into its parts; false without a port.
bool SplitAddress(const std::string& address, std::string& host, std::string& port);

}  // namespace redisClient
