/*
 * Watch appends a socket with its deadline and starts the ticker if it is idle. Tick shuts overdue
 * sockets and rearms itself until the list is empty. An entry leaves the list only through
 * Release, so a handle must not be released twice.
 */
#include "ssp/httpserver/header_deadlines.h"


namespace httpserver {

namespace {
// The same limit for every entry lets Tick stop at the first one not yet due.
constexpr auto kHeaderLimit = std::chrono::seconds(10);
constexpr auto kTick = std::chrono::milliseconds(500);
}  // namespace

HeaderDeadlines::HeaderDeadlines(boost::asio::execution_context& ctx)
    : boost::asio::execution_context::service(ctx), ticker_(static_cast<boost::asio::io_context&>(ctx)) {}

void HeaderDeadlines::shutdown() {
    ticker_.cancel();
}

HeaderDeadlines::Handle HeaderDeadlines::Watch(boost::asio::ip::tcp::socket& socket) {
    entries_.push_back(Entry{Clock::now() + kHeaderLimit, &socket});
    if (!ticking_) {
        ticking_ = true;
        // The new entry is not due yet, so this call just arms the timer.
        Tick();
    }
    return std::prev(entries_.end());
}

void HeaderDeadlines::Release(Handle h) { entries_.erase(h); }

void HeaderDeadlines::Tick() {
    auto now = Clock::now();
    // Expired entries stay until their session releases them; only the socket is closed here.
    for (auto it = entries_.begin(); it != entries_.end() && it->deadline <= now; ++it) {
        if (it->socket != nullptr) {
            boost::system::error_code ignored;
            it->socket->close(ignored);  // aborts the pending handshake or read
            // Later ticks skip the entry while its session still holds the handle.
            it->socket = nullptr;
        }
    }
    if (entries_.empty()) {
        ticking_ = false;
        return;
    }
    ticker_.expires_after(kTick);
    ticker_.async_wait([this](const boost::system::error_code& ec) {
        if (!ec) {
            Tick();
        }
    });
}

}  // namespace httpserver
