/*
 * Runs Redis commands over a bounded set of reusable connections, on one thread that the pool
 * owns. A command is encoded, handed to that thread, given a connection by Acquire and sent
 * through Exchange; Release then keeps or closes the connection and wakes a waiter. The idle list
 * and the waiter queue are used without a lock, so code on other threads must post or spawn onto
 * io_. With Sentinels, a generation number ties each connection to a primary, and failures that
 * hint at a move lead to a new discovery.
 */
#include "ssp/redisClient/pool.h"

#include <hiredis/hiredis.h>

#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <deque>

#include "ssp/metrics/metrics.h"
#include "ssp/metrics/readiness.h"
#include "ssp/redisClient/command.h"
#include "ssp/redisClient/errors.h"
#include "ssp/redisClient/pool_internal.h"
#include "ssp/redisClient/sentinel.h"

namespace redisClient {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using boost::system::result;
using namespace asio::experimental::awaitable_operators;

// Makes a copy that owns its text, recursively for arrays, so the hiredis reply can be freed at
// once. Types not listed, nil among them, become kNil.
Reply CopyReply(const redisReply* r) {
    Reply out;
    switch (r->type) {
        case REDIS_REPLY_STRING:
            out.kind = Reply::Kind::kString;
            // Taken by length, since a Redis string may hold zero bytes.
            out.text.assign(r->str, r->len);
            break;
        case REDIS_REPLY_STATUS:
            out.kind = Reply::Kind::kStatus;
            out.text.assign(r->str, r->len);
            break;
        case REDIS_REPLY_ERROR:
            out.kind = Reply::Kind::kError;
            out.text.assign(r->str, r->len);
            break;
        case REDIS_REPLY_INTEGER:
            out.kind = Reply::Kind::kInteger;
            out.integer = r->integer;
            break;
        case REDIS_REPLY_ARRAY:
            out.kind = Reply::Kind::kArray;
            out.elements.reserve(r->elements);
            for (std::size_t i = 0; i < r->elements; ++i) {
                out.elements.push_back(CopyReply(r->element[i]));
            }
            break;
        default:
            out.kind = Reply::Kind::kNil;
            break;
    }
    return out;
}

namespace {

// An error reply as the caller of Run sees it.
error_code ErrorOf(const Reply& reply) {
    // Redis puts the kind of an error in its first word, so the prefix is enough to tell a
    // replica's refusal from other errors.
    return std::string_view(reply.text).starts_with("READONLY") ? Errc::kReadOnly : Errc::kServerError;
}

// Failures that may mean the primary moved: the Sentinels are asked again. A
// refused login or a full pool says nothing about where the primary is.
bool MayHaveMoved(const error_code& ec) {
    return ec != Errc::kPoolTimeout && ec != Errc::kLoginRefused && ec != Errc::kSentinelLoginRefused &&
           ec != Errc::kBadAddress;
}

// A reused connection that the server has closed meanwhile fails with one of these
// before any reply arrives; the command never ran, so it may go out again.
bool IsStaleConnection(const error_code& ec) {
    return ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::broken_pipe;
}

}  // namespace

bool SplitAddress(const std::string& address, std::string& host, std::string& port) {
    // The last colon is the separator, because an IPv6 host holds colons itself: [::1]:6379 gives
    // host ::1 and port 6379. An address with no colon or nothing after it fails.
    auto colon = address.rfind(':');
    if (colon == std::string::npos || colon + 1 == address.size()) {
        return false;
    }
    host = address.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    port = address.substr(colon + 1);
    return true;
}

// The timers are shared between this queue and the coroutine that waits on them, so either side
// can let go first.
struct Pool::Waiters {
    std::deque<std::shared_ptr<asio::steady_timer>> queue;
};

Pool::Pool(Settings settings)
    : settings_(std::move(settings)),
      work_(io_.get_executor()),
      discovery_(std::make_unique<Discovery>()),
      waiters_(std::make_unique<Waiters>()) {
    if (follows_sentinels()) {
        asio::co_spawn(io_, Watch(), asio::detached);
    }
    // Started last, when the members that the loop's coroutines use exist. The work guard keeps
    // run from returning while there is nothing to do.
    thread_ = std::thread([this] { io_.run(); });
}

Pool::~Pool() {
    // Posted while the work guard still holds the loop, so it runs before the loop ends.
    asio::post(io_, [this] {
        // Connections and timers are dropped on the loop's own thread, as handlers there may be
        // using them until now.
        idle_.clear();
        waiters_->queue.clear();
        discovery_->waiters.clear();
        io_.stop();
    });
    work_.reset();
    // After the join no handler can run any more, so the remaining members can be destroyed.
    if (thread_.joinable()) {
        thread_.join();
    }
}

void Pool::CloseIdle() {
    asio::post(io_, [this] {
        // open_ counts idle connections as well as those in use, so without this the closed ones
        // would occupy their slots for good. Connections in use are not touched.
        open_ -= idle_.size();
        idle_.clear();
    });
}

asio::awaitable<result<Reply>> Pool::Run(std::vector<std::string> args) {
    // The command runs on the pool's thread; co_spawn hands the result back to the
    // caller's own executor.
    // Named first: g++ 12 mishandles temporaries made inside a co_await expression.
    auto run = RunHere(FormatCommand(args), 1);
    auto replies = co_await asio::co_spawn(io_, std::move(run), asio::use_awaitable);
    if (!replies) {
        co_return replies.error();
    }
    // Success means exactly as many replies as asked for, here one, so front exists.
    Reply& reply = replies->front();
    if (reply.kind == Reply::Kind::kError) {
        co_return ErrorOf(reply);
    }
    co_return std::move(reply);
}

// Joins the commands into one write, and the replies come back in the same order. Error replies
// stay in the list for the caller to check, whereas Run turns its single one into an error code.
asio::awaitable<result<std::vector<Reply>>> Pool::RunOnOneConnection(
    std::vector<std::vector<std::string>> commands) {
    std::string bytes;
    for (const auto& command : commands) {
        bytes += FormatCommand(command);
    }
    auto run = RunHere(std::move(bytes), commands.size());
    co_return co_await asio::co_spawn(io_, std::move(run), asio::use_awaitable);
}

// Makes at most three passes, as each of the two flags allows one repeat: for a stale connection
// and for a new question to the Sentinels. The coroutine owns bytes, so each pass can send them
// again.
asio::awaitable<result<std::vector<Reply>>> Pool::RunHere(std::string bytes, std::size_t replies) {
    const auto started = std::chrono::steady_clock::now();
    bool replaced_stale = false;
    bool asked_sentinels = false;
    for (;;) {
        bool reused = false;
        auto conn = co_await Acquire(reused);
        if (!conn) {
            if (follows_sentinels() && !asked_sentinels && MayHaveMoved(conn.error())) {
                asked_sentinels = true;
                co_await Discover();
                continue;
            }
            metrics::CountDependencyCall(metrics::Dependency::kRedis, false, {});
            co_return conn.error();
        }
        auto got = co_await Exchange(**conn, bytes, replies, settings_.command_timeout);
        // A demoted server refuses writes with READONLY; ask where the primary is now.
        const bool demoted = got && std::any_of(got->begin(), got->end(), [](const Reply& r) {
                                 return r.kind == Reply::Kind::kError && ErrorOf(r) == Errc::kReadOnly;
                             });
        // A failed exchange may have a reply still on its way, and a connection kept after that
        // would hand it to the next command.
        const bool healthy = got.has_value() && !demoted;
        Release(std::move(*conn), healthy);
        // Only a connection from the idle list can have gone stale while unused, so the same error
        // on a fresh one goes on to the checks below.
        if (!got && reused && !replaced_stale && IsStaleConnection(got.error())) {
            replaced_stale = true;
            continue;
        }
        // One READONLY among several replies is enough to send the whole batch again.
        if (follows_sentinels() && !asked_sentinels && (demoted || (!got && MayHaveMoved(got.error())))) {
            // The command did not run (a demoted server refused it, or the connection
            // failed before an answer; Redis commands of this client are safe to repeat).
            asked_sentinels = true;
            co_await Discover();
            continue;
        }
        // An error reply is the server answering: only a failed exchange counts as an error.
        const auto done = std::chrono::steady_clock::now();
        // The time includes the wait for a connection and any earlier pass, since started is taken
        // before the loop.
        metrics::CountDependencyCall(metrics::Dependency::kRedis, healthy, done - started);
        if (healthy) {
            metrics::GlobalReadiness().MarkAnswered(metrics::Dependency::kRedis, done);
        }
        co_return got;
    }
}

asio::awaitable<result<std::unique_ptr<Pool::Conn>>> Pool::Acquire(bool& reused) {
    // Fixed once, so a waiter that is woken but finds the slot taken again waits only for the time
    // left, not for a full new period.
    const auto deadline = std::chrono::steady_clock::now() + settings_.pool_wait;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        while (!idle_.empty()) {
            // Takes the most recently used connection first, which leaves surplus ones at the
            // front to grow old.
            auto conn = std::move(idle_.back());
            idle_.pop_back();
            // A connection idle for too long or tied to an earlier primary closes when conn goes
            // out of scope, and its slot is given back.
            if (now - conn->last_used > settings_.idle_limit || conn->generation != generation_) {
                --open_;
                continue;
            }
            reused = true;
            co_return conn;
        }
        if (open_ < settings_.pool_size) {
            // The slot is claimed before Open suspends. Otherwise, with a size of 10 and 9 open,
            // two callers could both see a free slot and end up with 11 connections.
            ++open_;
            auto conn = co_await Open();
            if (!conn) {
                --open_;
                // No Release follows a failed open, so the freed slot must be offered to the next
                // waiter here.
                WakeOne();
            }
            reused = false;
            co_return conn;
        }
        auto timer = std::make_shared<asio::steady_timer>(io_, deadline);
        waiters_->queue.push_back(timer);
        auto [ec] = co_await timer->async_wait(kToken);
        // No error means that the timer reached the deadline; a cancelled wait reports an error
        // and goes round the loop again.
        if (!ec) {
            std::erase(waiters_->queue, timer);
            co_return Errc::kPoolTimeout;
        }
        // Cancelled by Release: a connection (or a free slot) is there to take.
    }
}

void Pool::WakeOne() {
    if (!waiters_->queue.empty()) {
        // The longest waiting caller goes first, and its timer leaves the queue so that the next
        // wake reaches someone else.
        auto timer = std::move(waiters_->queue.front());
        waiters_->queue.pop_front();
        timer->cancel();
    }
}

void Pool::Release(std::unique_ptr<Conn> conn, bool healthy) {
    // A connection to a primary that has since been replaced is closed.
    if (healthy && conn->generation == generation_) {
        conn->last_used = std::chrono::steady_clock::now();
        idle_.push_back(std::move(conn));
    } else {
        --open_;
    }
    // Due in both cases, because a kept connection and a closed one both give a waiter something
    // to take.
    WakeOne();
}

asio::awaitable<error_code> Pool::Connect(Conn& conn, const std::string& address,
                                          std::chrono::milliseconds limit) {
    std::string host;
    std::string port;
    if (!SplitAddress(address, host, port)) {
        co_return Errc::kBadAddress;
    }
    if (!conn.reader) {
        co_return asio::error::no_memory;
    }
    tcp::resolver resolver(io_);
    // Set once for both steps, so lookup and connect share the limit: of 500 ms, a lookup of 200
    // ms leaves 300 ms to connect.
    conn.timer.expires_after(limit);
    auto resolved = co_await (resolver.async_resolve(host, port, kToken) || conn.timer.async_wait(kToken));
    // The index tells which side finished first, 0 for the lookup and 1 for the timer, and the
    // other side is cancelled.
    if (resolved.index() == 1) {
        co_return Errc::kTimeout;
    }
    auto [resolve_error, endpoints] = std::get<0>(resolved);
    if (resolve_error) {
        co_return resolve_error;
    }
    auto connected =
        co_await (asio::async_connect(conn.socket, endpoints, kToken) || conn.timer.async_wait(kToken));
    if (connected.index() == 1) {
        co_return Errc::kTimeout;
    }
    if (auto [ec, endpoint] = std::get<0>(connected); ec) {
        co_return ec;
    }
    error_code ignored;
    // Small commands go out at once instead of being held back to fill a packet. A connection
    // works without either option, so errors are ignored.
    conn.socket.set_option(tcp::no_delay(true), ignored);
    conn.socket.set_option(asio::socket_base::keep_alive(true), ignored);
    co_return error_code{};
}

asio::awaitable<result<std::unique_ptr<Pool::Conn>>> Pool::Open() {
    if (follows_sentinels() && primary_.empty()) {
        // What counts is whether an address is known afterwards; the error is used only when there
        // is none.
        if (auto ec = co_await Discover(); primary_.empty()) {
            co_return ec ? ec : error_code(Errc::kNoPrimary);
        }
    }
    auto conn = std::make_unique<Conn>(io_);
    // The number and the address are read with no suspension between them, so both belong to the
    // same primary. If the generation changes while connecting, Release sees the old number and
    // closes the connection.
    conn->generation = generation_;
    const std::string address = follows_sentinels() ? primary_ : settings_.address;
    if (auto ec = co_await Connect(*conn, address, settings_.connect_timeout)) {
        co_return ec;
    }
    // The login comes before SELECT, because a server that requires one refuses other commands
    // until then.
    if (!settings_.password.empty()) {
        const std::string auth = FormatCommand(AuthCommand(settings_.user, settings_.password));
        auto login = co_await Exchange(*conn, auth, 1, settings_.command_timeout);
        if (!login) {
            co_return login.error();
        }
        if (login->front().kind == Reply::Kind::kError) {
            co_return Errc::kLoginRefused;
        }
    }
    // A new connection starts in database 0, so only another number needs a SELECT, and each
    // connection needs its own.
    if (settings_.database != 0) {
        std::vector<std::string> select{"SELECT", std::to_string(settings_.database)};
        const std::string bytes = FormatCommand(select);
        auto selected = co_await Exchange(*conn, bytes, 1, settings_.command_timeout);
        if (!selected) {
            co_return selected.error();
        }
        if (selected->front().kind == Reply::Kind::kError) {
            co_return ErrorOf(selected->front());
        }
    }
    co_return conn;
}

asio::awaitable<result<std::vector<Reply>>> Pool::Exchange(Conn& conn, const std::string& bytes,
                                                           std::size_t replies, std::chrono::milliseconds limit) {
    // This limit covers the write alone, and ReadReply starts a new one for each reply: with 100
    // ms and three replies the exchange may take up to 400 ms.
    conn.timer.expires_after(limit);
    auto written = co_await (asio::async_write(conn.socket, asio::buffer(bytes), kToken) ||
                             conn.timer.async_wait(kToken));
    if (written.index() == 1) {
        co_return Errc::kTimeout;
    }
    if (auto [ec, n] = std::get<0>(written); ec) {
        co_return ec;
    }
    std::vector<Reply> out;
    out.reserve(replies);
    while (out.size() < replies) {
        auto reply = co_await ReadReply(conn, limit);
        if (!reply) {
            co_return reply.error();
        }
        out.push_back(std::move(*reply));
    }
    co_return out;
}

asio::awaitable<result<Reply>> Pool::ReadReply(Conn& conn, std::chrono::milliseconds limit) {
    conn.timer.expires_after(limit);
    char buf[16 * 1024];
    for (;;) {
        // The parser is asked before the socket, since one read may bring several replies. Waiting
        // for more bytes while the next reply is already buffered would end in a timeout.
        void* raw = nullptr;
        if (redisReaderGetReply(conn.reader.get(), &raw) != REDIS_OK) {
            co_return Errc::kProtocol;
        }
        if (raw != nullptr) {
            auto* reply = static_cast<redisReply*>(raw);
            Reply copy = CopyReply(reply);
            freeReplyObject(reply);
            co_return copy;
        }
        // The bytes so far do not make a whole reply. The timer is not renewed, so a reply that
        // trickles in has one limit for all its parts.
        auto got = co_await (conn.socket.async_read_some(asio::buffer(buf), kToken) ||
                             conn.timer.async_wait(kToken));
        if (got.index() == 1) {
            co_return Errc::kTimeout;
        }
        auto [ec, n] = std::get<0>(got);
        if (ec) {
            co_return ec;
        }
        // The reader keeps its own copy of what it is fed, so the next read may overwrite buf.
        if (redisReaderFeed(conn.reader.get(), buf, n) != REDIS_OK) {
            co_return Errc::kProtocol;
        }
    }
}

}  // namespace redisClient
