#pragma once
// The listeners of a process over one I/O pool. Each Listen opens an address
// and serves it with a router on every context of the pool; Close stops them
// all. The service's public ports and an admin port are each one call.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ssp/httpserver/io_pool.h"
#include "ssp/httpserver/listener.h"
#include "ssp/httpserver/router.h"

namespace httpserver {

class Server {
  public:
    /// Every connection of every listener keeps to `limits`.
    explicit Server(IoPool& pool, ConnectionLimits limits = {}) : pool_(pool), limits_(std::move(limits)) {
        limits_.open = open_;
        limits_.closing = closing_;
    }

    /// Opens `address` and serves it with `router`, which must outlive the
    /// server; `tls` null means plain HTTP. On failure returns false with a
    /// text naming the address ("listen tcp :5665: Address already in use").
    bool Listen(const ListenAddress& address, const Router& router, boost::asio::ssl::context* tls,
                std::string& error_text);

    /// Stops accepting on every listener; connections already taken, and those
    /// the kernel had completed by then, are served to their end. Call it on the
    /// pool's main context. Kept connections waiting for their next request are
    /// closed at once; one in the middle of a request is closed after its answer.
    void Close();

    /// Connections of this server's listeners being served now, from accept to close.
    std::size_t ConnectionsOpen() const { return open_->load(std::memory_order_acquire); }
    /// Listening sockets that Close has not closed yet on their threads.
    std::size_t ListenersClosing() const { return listening_->load(std::memory_order_acquire); }

    /// What SteerByLoad tells and asks.
    struct SteeringHooks {
        /// How many threads take new connections, each time that changes.
        std::function<void(std::size_t)> steered;
        /// Run now and then on each thread that takes none (it may still be
        /// finishing its connections), to give back what it no longer uses.
        std::function<void()> quiet;
    };

    /// From now until Close, new connections of every listener go to as many I/O
    /// threads as the load keeps busy (connection_steering.h), the same threads
    /// for every port. Without it, the kernel spreads them evenly over every thread.
    void SteerByLoad(SteeringHooks hooks = {});

  private:
    boost::asio::awaitable<void> TendQuietThreads(std::function<void()> quiet);

    IoPool& pool_;
    // Shared with every session, which may outlive the server while its loop winds down.
    std::shared_ptr<std::atomic<std::size_t>> open_ = std::make_shared<std::atomic<std::size_t>>(0);
    std::shared_ptr<std::atomic<bool>> closing_ = std::make_shared<std::atomic<bool>>(false);
    ConnectionLimits limits_;
    bool closed_ = false;
    std::size_t taking_ = 0;  // threads new connections go to; all of them when not steered
    std::vector<std::unique_ptr<boost::asio::ip::tcp::acceptor>> opened_;
    struct Accepting {
        std::shared_ptr<boost::asio::ip::tcp::acceptor> acceptor;
        const Router* router;
        boost::asio::ssl::context* tls;
    };
    std::vector<Accepting> accepting_;
    std::shared_ptr<std::atomic<std::size_t>> listening_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace httpserver
