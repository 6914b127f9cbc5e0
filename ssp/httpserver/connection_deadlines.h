#pragma once
// Closes connections that stay too long in one stage: the request head (TLS
// handshake included), the request body, or the writing of the answer. One
// coarse ticker per io_context instead of a timer per connection: within a stage
// every connection has the same limit, so each stage's list stays ordered by
// deadline and registering or leaving costs no system call. A connection is
// shut down at most one tick after its deadline, which ends the operation its
// session waits on; the session then closes it. One past its write deadline
// is closed with a reset: the kernel drops what it still held of the answer.

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <list>
#include <memory>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace httpserver {

/// The stages of a connection: its request head (the TLS handshake included),
/// its request body, and the writing of its answer.
/// A kept connection waiting for its next request is idle: past its limit, or
/// once its server closes, it is closed without being counted as timed out.
enum class Stage : std::size_t { kHead, kBody, kWrite, kIdle };
inline constexpr std::size_t kStages = 4;

/// Told of each connection closed because its stage's deadline passed.
using TimedOutHook = void (*)(Stage);

/// How long a connection may spend in each stage.
struct ConnectionLimits {
    std::chrono::steady_clock::duration head = std::chrono::seconds(10);
    std::chrono::steady_clock::duration body = std::chrono::seconds(10);
    std::chrono::steady_clock::duration write = std::chrono::seconds(10);
    TimedOutHook timed_out = nullptr;  // none: not told
    /// Counts the connections being served, from accept to close, when given.
    std::shared_ptr<std::atomic<std::size_t>> open;
    /// HTTP/1.1 persistent connections: after an answer the next request is read
    /// on the same connection, for up to `requests` requests, each within `idle`
    /// of the previous answer; off: one request, and "Connection: close".
    bool keep_alive = false;
    std::chrono::steady_clock::duration idle = std::chrono::seconds(15);
    unsigned requests = 1000;
    /// Set once the server closes: no connection is kept after its answer.
    std::shared_ptr<std::atomic<bool>> closing;

    std::chrono::steady_clock::duration Of(Stage stage) const;
};

class ConnectionDeadlines : public boost::asio::execution_context::service {
public:
    using key_type = ConnectionDeadlines;
    static inline boost::asio::execution_context::id id;

    using Clock = std::chrono::steady_clock;
    struct Entry {
        Clock::time_point deadline;
        boost::asio::ip::tcp::socket* socket;
        TimedOutHook timed_out;
        const std::atomic<bool>* closing;  // an idle entry's server's flag; may be null
    };
    using List = std::list<Entry>;
    struct Handle {
        Stage stage;
        List::iterator entry;
    };

    /// The instance of an io_context: `boost::asio::use_service<ConnectionDeadlines>(ctx)`.
    explicit ConnectionDeadlines(boost::asio::execution_context& ctx);

    /// Shuts `socket` down (and tells `timed_out`, when given) unless released within `limit`.
    Handle Watch(boost::asio::ip::tcp::socket& socket, Stage stage, Clock::duration limit,
                 TimedOutHook timed_out = nullptr, const std::atomic<bool>* closing = nullptr);
    void Release(Handle h);
    /// Shuts down every idle connection whose server is closing.
    void CloseIdle();

private:
    void shutdown() override;
    void Tick();

    std::array<List, kStages> stages_;
    boost::asio::steady_timer ticker_;
    bool ticking_ = false;
};

/// The deadline of one connection's current stage; none once released, and
/// released when the session ends.
class DeadlineGuard {
public:
    DeadlineGuard(ConnectionDeadlines& d, boost::asio::ip::tcp::socket& s, const ConnectionLimits& limits)
        : d_(d), socket_(s), limits_(limits) {}
    ~DeadlineGuard() { Release(); }
    DeadlineGuard(const DeadlineGuard&) = delete;
    DeadlineGuard& operator=(const DeadlineGuard&) = delete;

    /// Ends the current stage and starts `stage`, with its whole limit.
    void Start(Stage stage) {
        Release();
        if (stage == Stage::kIdle) {
            h_ = d_.Watch(socket_, stage, limits_.idle, nullptr, limits_.closing.get());
        } else {
            h_ = d_.Watch(socket_, stage, limits_.Of(stage), limits_.timed_out);
        }
        watching_ = true;
    }
    void Release() {
        if (watching_) {
            d_.Release(h_);
            watching_ = false;
        }
    }

private:
    ConnectionDeadlines& d_;
    boost::asio::ip::tcp::socket& socket_;
    const ConnectionLimits& limits_;
    ConnectionDeadlines::Handle h_{};
    bool watching_ = false;
};

}  // namespace httpserver
