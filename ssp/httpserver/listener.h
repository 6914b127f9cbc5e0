#pragma once
// The HTTP listeners: one request per connection and "Connection: close" on
// every answer, or, with ConnectionLimits::keep_alive, HTTP/1.1 persistent
// connections (requests answered in order, idle waits bounded). Each stage of a connection has a deadline (ConnectionLimits): the
// request headers must arrive within 10 s of the connection (TLS handshake
// included), then the body and the answer each within their own limit; past one
// the connection is closed. Headers are capped at 64 KiB and bodies at 1 MiB (413).

#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/system/error_code.hpp>

#include "ssp/httpserver/connection_deadlines.h"
#include "ssp/httpserver/io_pool.h"
#include "ssp/httpserver/router.h"

namespace httpserver {

/// Where a listener binds: `host` empty means every interface (IPv6
/// dual-stack when available), otherwise a literal IPv4 or IPv6 address.
struct ListenAddress {
    std::string host;
    unsigned short port = 0;

    /// "host:port", "[v6]:port", or ":port" for every interface.
    std::string Text() const;
};

/// Reads "host:port", "[v6]:port" or ":port" (every interface); the host must
/// be a literal address. Nothing for anything else.
std::optional<ListenAddress> ParseListenAddress(std::string_view text);

/// Opens, binds and listens at `address`. The text of a failure names the address.
boost::system::error_code OpenAcceptor(boost::asio::ip::tcp::acceptor& acceptor, const ListenAddress& address,
                                       std::string& error_text);

/// Server context with the chain and key read from `dir`: TLS 1.3 only, or
/// from TLS 1.2 up (with ECDHE AEAD ciphers) when `allow_tls12`.
std::unique_ptr<boost::asio::ssl::context> MakeTlsContext(const std::string& dir, bool allow_tls12,
                                                   std::string& error_text);

/// Accepts on every context of the pool (each on its own listening socket of the
/// port) until the returned acceptors are closed. `tls` null means plain HTTP.
std::vector<std::shared_ptr<boost::asio::ip::tcp::acceptor>> StartListener(
    boost::asio::ip::tcp::acceptor& acceptor, IoPool& pool, const Router& router, boost::asio::ssl::context* tls,
    const ConnectionLimits& limits);

/// Serves the connections the kernel has completed on `acceptor`, one of
/// StartListener's, then closes it: a stop resets none of them. Call it on the
/// acceptor's own context.
void CloseListening(boost::asio::ip::tcp::acceptor& acceptor, const Router& router, boost::asio::ssl::context* tls,
                    const ConnectionLimits& limits);

}  // namespace httpserver
