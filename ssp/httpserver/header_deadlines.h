#pragma once
// Closes connections whose request headers did not arrive in time. One coarse
// ticker per io_context instead of a timer per connection: every connection
// has the same 10 s limit, so the list stays ordered by deadline and registering or
// leaving costs no system call.

#include <chrono>
#include <list>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace httpserver {

class HeaderDeadlines : public boost::asio::execution_context::service {
public:
    using key_type = HeaderDeadlines;
    static inline boost::asio::execution_context::id id;

    using Clock = std::chrono::steady_clock;
    struct Entry {
        Clock::time_point deadline;
        boost::asio::ip::tcp::socket* socket;
    };
    using Handle = std::list<Entry>::iterator;

    /// The instance of an io_context: `boost::asio::use_service<HeaderDeadlines>(ctx)`.
    explicit HeaderDeadlines(boost::asio::execution_context& ctx);

    Handle Watch(boost::asio::ip::tcp::socket& socket);
    void Release(Handle h);

private:
    void shutdown() override;
    void Tick();

    std::list<Entry> entries_;
    boost::asio::steady_timer ticker_;
    bool ticking_ = false;
};

/// Registers on construction, releases when headers are in or the session ends.
class HeaderDeadlineGuard {
public:
    HeaderDeadlineGuard(HeaderDeadlines& d, boost::asio::ip::tcp::socket& s) : d_(&d), h_(d.Watch(s)) {}
    ~HeaderDeadlineGuard() { Release(); }
    HeaderDeadlineGuard(const HeaderDeadlineGuard&) = delete;
    HeaderDeadlineGuard& operator=(const HeaderDeadlineGuard&) = delete;
    void Release() {
        if (d_ != nullptr) {
            d_->Release(h_);
            d_ = nullptr;
        }
    }

private:
    HeaderDeadlines* d_;
    HeaderDeadlines::Handle h_;
};

}  // namespace httpserver
