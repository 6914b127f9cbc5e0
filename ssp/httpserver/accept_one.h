#pragma once
// Takes the next connection from an acceptor: waits until one is there, then
// accepts it without waiting. For stand-ins and small listeners; the service's
// own listener takes every waiting connection at once. Boost 1.81's io_uring
// loop cannot destroy a pending async_accept that moves its socket out when the
// loop itself goes first (it destroys the socket service before the operation);
// a pending wait it destroys cleanly.

#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace httpserver {

inline boost::asio::awaitable<std::tuple<boost::system::error_code, boost::asio::ip::tcp::socket>> AcceptOne(
    boost::asio::ip::tcp::acceptor& acceptor) {
    namespace asio = boost::asio;
    for (;;) {
        auto [ec] = co_await acceptor.async_wait(asio::ip::tcp::acceptor::wait_read,
                                                 asio::as_tuple(asio::use_awaitable));
        asio::ip::tcp::socket socket(acceptor.get_executor());
        if (!ec) {
            acceptor.non_blocking(true, ec);
        }
        if (!ec) {
            acceptor.accept(socket, ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again) {
                continue;  // the peer gave up meanwhile
            }
        }
        co_return std::make_tuple(ec, std::move(socket));
    }
}

}  // namespace httpserver
