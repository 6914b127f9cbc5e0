/*
 * Opens listening sockets and hands each to the contexts of the pool through copies that do the
 * accepting; both sets are kept so that closing can reach them.
 */
#include "ssp/httpserver/server.h"

#include <boost/asio/post.hpp>

namespace httpserver {

bool Server::Listen(const ListenAddress& address, const Router& router, boost::asio::ssl::context* tls,
                    std::string& error_text) {
    auto acceptor = std::make_unique<boost::asio::ip::tcp::acceptor>(pool_.Main());
    if (OpenAcceptor(*acceptor, address, error_text)) {
        return false;
    }
    auto copies = StartListener(*acceptor, pool_, router, tls, limits_);
    accepting_.insert(accepting_.end(), copies.begin(), copies.end());
    opened_.push_back(std::move(acceptor));
    return true;
}

void Server::Close() {
    boost::system::error_code ignored;
    for (auto& a : opened_) {
        a->close(ignored);
    }
    // each copy belongs to the context that accepts on it
    for (auto& a : accepting_) {
        // The captured shared pointer keeps the acceptor alive until the posted close has run on
        // its own executor.
        boost::asio::post(a->get_executor(), [a] {
            boost::system::error_code e;
            a->close(e);
        });
    }
}

}  // namespace httpserver
