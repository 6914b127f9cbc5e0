#include "ssp/httpserver/server.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ssp/httpserver/connection_steering.h"

namespace httpserver {

namespace {
// Often enough that a rising load finds threads added within a fraction of a
// second; each turn reads one clock per thread.
constexpr std::chrono::milliseconds kSteeringInterval{100};
// How often a thread taking no new connections gives back what it no longer
// uses: one wake-up each, and a burst's memory is back within a second or so.
constexpr std::chrono::milliseconds kQuietEvery{500};
}  // namespace

bool Server::Listen(const ListenAddress& address, const Router& router, boost::asio::ssl::context* tls,
                    std::string& error_text) {
    auto acceptor = std::make_unique<boost::asio::ip::tcp::acceptor>(pool_.Main());
    if (OpenAcceptor(*acceptor, address, error_text)) {
        return false;
    }
    for (auto& copy : StartListener(*acceptor, pool_, router, tls, limits_)) {
        accepting_.push_back({std::move(copy), &router, tls});
    }
    opened_.push_back(std::move(acceptor));
    return true;
}

void Server::SteerByLoad(SteeringHooks hooks) {
    if (pool_.Size() < 2) {
        return;
    }
    // Runs on the main context, as Close does: once closed, nothing is steered.
    auto groups = [this] {
        std::vector<int> fds;
        if (!closed_) {
            for (const auto& a : opened_) {
                fds.push_back(a->native_handle());
            }
        }
        return fds;
    };
    taking_ = pool_.Size();
    auto steered = [this, tell = std::move(hooks.steered)](std::size_t n) {
        taking_ = n;
        if (tell) {
            tell(n);
        }
    };
    boost::asio::co_spawn(pool_.Main(),
                          httpserver::SteerByLoad(std::move(groups), pool_.Size(), [this] { return pool_.CpuTime(); },
                                                  kSteeringInterval, std::move(steered)),
                          boost::asio::detached);
    if (hooks.quiet) {
        boost::asio::co_spawn(pool_.Main(), TendQuietThreads(std::move(hooks.quiet)), boost::asio::detached);
    }
}

boost::asio::awaitable<void> Server::TendQuietThreads(std::function<void()> quiet) {
    boost::asio::steady_timer timer(pool_.Main());
    while (!closed_) {
        for (std::size_t i = taking_; i < pool_.Size(); ++i) {
            boost::asio::post(pool_.At(i), quiet);
        }
        timer.expires_after(kQuietEvery);
        co_await timer.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    }
}

void Server::Close() {
    if (closed_) {
        return;
    }
    closed_ = true;
    // Set before the idle connections are closed on their threads: a session
    // that ends a request afterwards sees it and closes instead of waiting.
    closing_->store(true, std::memory_order_release);
    for (std::size_t i = 0; i < pool_.Size(); ++i) {
        auto& ctx = pool_.At(i);
        boost::asio::post(ctx, [&ctx] { boost::asio::use_service<ConnectionDeadlines>(ctx).CloseIdle(); });
    }
    boost::system::error_code ignored;
    for (auto& a : opened_) {
        a->close(ignored);
    }
    // Each copy belongs to the context that accepts on it, and is closed there
    // once the connections already waiting on it are taken.
    listening_->store(accepting_.size());
    for (auto& copy : accepting_) {
        boost::asio::post(copy.acceptor->get_executor(),
                          [copy, limits = limits_, listening = listening_] {
                              CloseListening(*copy.acceptor, *copy.router, copy.tls, limits);
                              listening->fetch_sub(1, std::memory_order_release);
                          });
    }
}

}  // namespace httpserver
