// The pool's Sentinel side: asking where the primary is, and following the
// Sentinels' announcements of a new one.

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/write.hpp>

#include "ssp/logger/logger.h"
#include "ssp/redisClient/command.h"
#include "ssp/redisClient/errors.h"
#include "ssp/redisClient/pool.h"
#include "ssp/redisClient/pool_internal.h"
#include "ssp/redisClient/sentinel.h"

namespace redisClient {

namespace asio = boost::asio;
using boost::system::error_code;
using boost::system::result;
using namespace asio::experimental::awaitable_operators;
using namespace std::chrono_literals;

namespace {

// When the primary goes away, every command in flight fails at once: a round of
// questions this recent serves them all.
constexpr auto kAskAgainAfter = 200ms;
// A subscription silent this long is asked for a PING; silent again, it is given up.
constexpr auto kWatchQuiet = 1000ms;
// Between rounds over every Sentinel when none could be subscribed to.
constexpr auto kWatchPause = 1s;
// "No sentinel answered" goes to the service log at most this often.
constexpr auto kLogSpacing = 10s;

}  // namespace

asio::awaitable<error_code> Pool::Discover() {
    Discovery& d = *discovery_;
    if (d.running) {
        auto timer = std::make_shared<asio::steady_timer>(io_, std::chrono::steady_clock::time_point::max());
        d.waiters.push_back(timer);
        co_await timer->async_wait(kToken);
        co_return d.result;
    }
    const auto now = std::chrono::steady_clock::now();
    if (d.finished != std::chrono::steady_clock::time_point{} && now - d.finished < kAskAgainAfter) {
        co_return d.result;
    }
    d.running = true;
    const std::size_t n = settings_.sentinels.size();
    error_code failure = Errc::kNoPrimary;
    std::string failures;
    bool found = false;
    for (std::size_t i = 0; i < n && !found; ++i) {
        const std::size_t which = (d.first + i) % n;
        auto primary = co_await AskSentinel(settings_.sentinels[which]);
        if (primary) {
            d.first = which;
            SetPrimary(*primary, "named by the sentinels");
            found = true;
            break;
        }
        // A refused login is the settings' fault; it is what start-up reports.
        if (failure != Errc::kSentinelLoginRefused) {
            failure = primary.error();
        }
        failures += " " + settings_.sentinels[which] + ": " + primary.error().message() + ";";
    }
    d.result = found ? error_code{} : failure;
    d.running = false;
    d.finished = std::chrono::steady_clock::now();
    if (!found && (d.logged == std::chrono::steady_clock::time_point{} || d.finished - d.logged >= kLogSpacing)) {
        d.logged = d.finished;
        SSP_LOG("Unable to ask the redis sentinels for the primary " + settings_.master + ":" + failures);
    }
    for (auto& waiter : d.waiters) {
        waiter->cancel();
    }
    d.waiters.clear();
    co_return d.result;
}

asio::awaitable<result<std::string>> Pool::AskSentinel(const std::string& sentinel) {
    Conn conn(io_);
    if (auto ec = co_await Connect(conn, sentinel, settings_.sentinel_timeout)) {
        co_return ec;
    }
    std::string bytes;
    std::size_t replies = 1;
    if (!settings_.sentinel_password.empty()) {
        bytes += FormatCommand(AuthCommand({}, settings_.sentinel_password));
        ++replies;
    }
    bytes += FormatCommand({"SENTINEL", "get-master-addr-by-name", settings_.master});
    auto got = co_await Exchange(conn, bytes, replies, settings_.sentinel_timeout);
    if (!got) {
        co_return got.error();
    }
    if (replies == 2 && got->front().kind == Reply::Kind::kError) {
        co_return Errc::kSentinelLoginRefused;
    }
    auto primary = PrimaryFromSentinel(got->back());
    if (!primary) {
        co_return Errc::kNoPrimary;
    }
    co_return std::move(*primary);
}

void Pool::SetPrimary(const std::string& address, const char* source) {
    if (address == primary_) {
        return;
    }
    SSP_LOG("redis primary " + settings_.master + " is " + address + " (" + source +
            (primary_.empty() ? std::string(")") : "; was " + primary_ + ")"));
    primary_ = address;
    ++generation_;
    // Idle connections lead to the old primary; those in use are closed when released.
    open_ -= idle_.size();
    idle_.clear();
}

asio::awaitable<void> Pool::Watch() {
    asio::steady_timer pause(io_);
    for (;;) {
        bool subscribed = false;
        for (const auto& sentinel : settings_.sentinels) {
            subscribed = co_await WatchOne(sentinel) || subscribed;
        }
        if (!subscribed) {
            pause.expires_after(kWatchPause);
            co_await pause.async_wait(kToken);
        }
    }
}

asio::awaitable<bool> Pool::WatchOne(const std::string& sentinel) {
    Conn conn(io_);
    if (co_await Connect(conn, sentinel, settings_.sentinel_timeout)) {
        co_return false;
    }
    std::string bytes;
    std::size_t replies = 1;
    if (!settings_.sentinel_password.empty()) {
        bytes += FormatCommand(AuthCommand({}, settings_.sentinel_password));
        ++replies;
    }
    bytes += FormatCommand({"SUBSCRIBE", "+switch-master"});
    auto got = co_await Exchange(conn, bytes, replies, settings_.sentinel_timeout);
    if (!got || got->back().kind != Reply::Kind::kArray ||
        (replies == 2 && got->front().kind == Reply::Kind::kError)) {
        co_return false;
    }
    // A switch announced while no subscription was up would be missed: ask now.
    discovery_->finished = {};
    co_await Discover();
    const std::string ping = FormatCommand({"PING"});
    bool pinged = false;
    for (;;) {
        auto message = co_await ReadReply(conn, kWatchQuiet);
        if (!message) {
            if (message.error() != Errc::kTimeout || pinged) {
                co_return true;  // the Sentinel went away or stopped answering: the next one
            }
            conn.timer.expires_after(settings_.sentinel_timeout);
            auto written = co_await (asio::async_write(conn.socket, asio::buffer(ping), kToken) ||
                                     conn.timer.async_wait(kToken));
            if (written.index() == 1 || std::get<0>(std::get<0>(written))) {
                co_return true;
            }
            pinged = true;
            continue;
        }
        pinged = false;
        if (auto moved = SwitchedPrimary(*message, settings_.master)) {
            SetPrimary(*moved, "announced by a sentinel");
        }
    }
}

}  // namespace redisClient
