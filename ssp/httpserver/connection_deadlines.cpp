#include "ssp/httpserver/connection_deadlines.h"

namespace httpserver {

namespace {
constexpr auto kTick = std::chrono::milliseconds(500);
}  // namespace

std::chrono::steady_clock::duration ConnectionLimits::Of(Stage stage) const {
    switch (stage) {
        case Stage::kHead:
            return head;
        case Stage::kBody:
            return body;
        case Stage::kIdle:
            return idle;
        case Stage::kWrite:
            break;
    }
    return write;
}

ConnectionDeadlines::ConnectionDeadlines(boost::asio::execution_context& ctx)
    : boost::asio::execution_context::service(ctx), ticker_(static_cast<boost::asio::io_context&>(ctx)) {}

void ConnectionDeadlines::shutdown() {
    ticker_.cancel();
}

ConnectionDeadlines::Handle ConnectionDeadlines::Watch(boost::asio::ip::tcp::socket& socket, Stage stage,
                                                       Clock::duration limit, TimedOutHook timed_out,
                                                       const std::atomic<bool>* closing) {
    List& list = stages_[static_cast<std::size_t>(stage)];
    const Clock::time_point deadline = Clock::now() + limit;
    // Ordered by deadline: with one limit per stage the place is the end.
    auto at = list.end();
    while (at != list.begin() && std::prev(at)->deadline > deadline) {
        --at;
    }
    auto entry = list.insert(at, Entry{deadline, &socket, timed_out, closing});
    if (!ticking_) {
        ticking_ = true;
        Tick();
    }
    return Handle{stage, entry};
}

void ConnectionDeadlines::Release(Handle h) { stages_[static_cast<std::size_t>(h.stage)].erase(h.entry); }

void ConnectionDeadlines::CloseIdle() {
    for (auto& entry : stages_[static_cast<std::size_t>(Stage::kIdle)]) {
        if (entry.socket != nullptr && entry.closing != nullptr && entry.closing->load(std::memory_order_acquire)) {
            boost::system::error_code ignored;
            entry.socket->shutdown(boost::asio::socket_base::shutdown_both, ignored);
            entry.socket = nullptr;
        }
    }
}

void ConnectionDeadlines::Tick() {
    const auto now = Clock::now();
    bool any = false;
    for (std::size_t s = 0; s < stages_.size(); ++s) {
        List& list = stages_[s];
        // Expired entries stay until their session releases them; only the socket is closed here.
        for (auto it = list.begin(); it != list.end() && it->deadline <= now; ++it) {
            if (it->socket != nullptr) {
                boost::system::error_code ignored;
                if (static_cast<Stage>(s) == Stage::kWrite) {
                    // What of the answer the kernel still queues for a client that
                    // does not read is dropped at the close, with a reset, instead
                    // of staying in its buffers for as long as the client lets it.
                    it->socket->set_option(boost::asio::socket_base::linger(true, 0), ignored);
                }
                // Ends the pending handshake, read or write; the session closes the
                // socket once that operation has returned.
                it->socket->shutdown(boost::asio::socket_base::shutdown_both, ignored);
                it->socket = nullptr;
                if (it->timed_out != nullptr) {
                    it->timed_out(static_cast<Stage>(s));
                }
            }
        }
        any = any || !list.empty();
    }
    if (!any) {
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
