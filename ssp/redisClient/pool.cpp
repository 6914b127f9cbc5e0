#include "ssp/redisClient/pool.h"

#include <hiredis/hiredis.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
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

namespace redisClient {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using boost::system::result;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr auto kToken = asio::as_tuple(asio::use_awaitable);

struct ReaderDeleter {
    void operator()(redisReader* r) const { redisReaderFree(r); }
};

Reply CopyReply(const redisReply* r) {
    Reply out;
    switch (r->type) {
        case REDIS_REPLY_STRING:
            out.kind = Reply::Kind::kString;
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
            break;
        default:
            out.kind = Reply::Kind::kNil;
            break;
    }
    return out;
}

// A reused connection that the server has closed meanwhile fails with one of these
// before any reply arrives; the command never ran, so it may go out again.
bool IsStaleConnection(const error_code& ec) {
    return ec == asio::error::eof || ec == asio::error::connection_reset || ec == asio::error::broken_pipe;
}

bool SplitAddress(const std::string& address, std::string& host, std::string& port) {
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

}  // namespace

struct Pool::Conn {
    explicit Conn(asio::io_context& io) : socket(io), timer(io), reader(redisReaderCreate()) {}
    tcp::socket socket;
    asio::steady_timer timer;
    std::unique_ptr<redisReader, ReaderDeleter> reader;
    std::chrono::steady_clock::time_point last_used;
};

struct Pool::Waiters {
    std::deque<std::shared_ptr<asio::steady_timer>> queue;
};

Pool::Pool(Settings settings)
    : settings_(std::move(settings)),
      work_(io_.get_executor()),
      waiters_(std::make_unique<Waiters>()),
      thread_([this] { io_.run(); }) {}

Pool::~Pool() {
    work_.reset();
    asio::post(io_, [this] {
        idle_.clear();
        io_.stop();
    });
    if (thread_.joinable()) {
        thread_.join();
    }
}

void Pool::CloseIdle() {
    asio::post(io_, [this] {
        open_ -= idle_.size();
        idle_.clear();
    });
}

asio::awaitable<result<Reply>> Pool::Run(std::vector<std::string> args) {
    // The command runs on the pool's thread; co_spawn hands the result back to the
    // caller's own executor.
    co_return co_await asio::co_spawn(io_, RunHere(std::move(args)), asio::use_awaitable);
}

asio::awaitable<result<Reply>> Pool::RunHere(std::vector<std::string> args) {
    const std::string bytes = FormatCommand(args);
    const auto started = std::chrono::steady_clock::now();
    for (int attempt = 0;; ++attempt) {
        bool reused = false;
        auto conn = co_await Acquire(reused);
        if (!conn) {
            metrics::CountDependencyCall(metrics::Dependency::kRedis, false, {});
            co_return conn.error();
        }
        auto reply = co_await RoundTrip(**conn, bytes);
        const bool healthy = reply.has_value() || reply.error() == Errc::kServerError;
        Release(std::move(*conn), healthy);
        if (!reply && reused && attempt == 0 && IsStaleConnection(reply.error())) {
            continue;
        }
        // An error reply is the server answering: only a failed exchange counts as an error.
        const auto done = std::chrono::steady_clock::now();
        metrics::CountDependencyCall(metrics::Dependency::kRedis, healthy, done - started);
        if (healthy) {
            metrics::GlobalReadiness().MarkAnswered(metrics::Dependency::kRedis, done);
        }
        co_return reply;
    }
}

asio::awaitable<result<std::unique_ptr<Pool::Conn>>> Pool::Acquire(bool& reused) {
    const auto deadline = std::chrono::steady_clock::now() + settings_.pool_wait;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        while (!idle_.empty()) {
            auto conn = std::move(idle_.back());
            idle_.pop_back();
            if (now - conn->last_used > settings_.idle_limit) {
                --open_;
                continue;
            }
            reused = true;
            co_return conn;
        }
        if (open_ < settings_.pool_size) {
            ++open_;
            auto conn = co_await Open();
            if (!conn) {
                --open_;
                WakeOne();
            }
            reused = false;
            co_return conn;
        }
        auto timer = std::make_shared<asio::steady_timer>(io_, deadline);
        waiters_->queue.push_back(timer);
        auto [ec] = co_await timer->async_wait(kToken);
        if (!ec) {
            std::erase(waiters_->queue, timer);
            co_return Errc::kPoolTimeout;
        }
        // Cancelled by Release: a connection (or a free slot) is there to take.
    }
}

void Pool::WakeOne() {
    if (!waiters_->queue.empty()) {
        auto timer = std::move(waiters_->queue.front());
        waiters_->queue.pop_front();
        timer->cancel();
    }
}

void Pool::Release(std::unique_ptr<Conn> conn, bool healthy) {
    if (healthy) {
        conn->last_used = std::chrono::steady_clock::now();
        idle_.push_back(std::move(conn));
    } else {
        --open_;
    }
    WakeOne();
}

asio::awaitable<result<std::unique_ptr<Pool::Conn>>> Pool::Open() {
    std::string host;
    std::string port;
    if (!SplitAddress(settings_.address, host, port)) {
        co_return Errc::kBadAddress;
    }
    auto conn = std::make_unique<Conn>(io_);
    if (!conn->reader) {
        co_return asio::error::no_memory;
    }
    tcp::resolver resolver(io_);
    conn->timer.expires_after(settings_.connect_timeout);
    auto resolved = co_await (resolver.async_resolve(host, port, kToken) || conn->timer.async_wait(kToken));
    if (resolved.index() == 1) {
        co_return Errc::kTimeout;
    }
    auto [resolve_error, endpoints] = std::get<0>(resolved);
    if (resolve_error) {
        co_return resolve_error;
    }
    auto connected =
        co_await (asio::async_connect(conn->socket, endpoints, kToken) || conn->timer.async_wait(kToken));
    if (connected.index() == 1) {
        co_return Errc::kTimeout;
    }
    if (auto [ec, endpoint] = std::get<0>(connected); ec) {
        co_return ec;
    }
    error_code ignored;
    conn->socket.set_option(tcp::no_delay(true), ignored);
    conn->socket.set_option(asio::socket_base::keep_alive(true), ignored);
    if (settings_.database != 0) {
        std::vector<std::string> select{"SELECT", std::to_string(settings_.database)};
        const std::string bytes = FormatCommand(select);
        auto selected = co_await RoundTrip(*conn, bytes);
        if (!selected) {
            co_return selected.error();
        }
    }
    co_return conn;
}

asio::awaitable<result<Reply>> Pool::RoundTrip(Conn& conn, const std::string& bytes) {
    conn.timer.expires_after(settings_.command_timeout);
    auto written = co_await (asio::async_write(conn.socket, asio::buffer(bytes), kToken) ||
                             conn.timer.async_wait(kToken));
    if (written.index() == 1) {
        co_return Errc::kTimeout;
    }
    if (auto [ec, n] = std::get<0>(written); ec) {
        co_return ec;
    }
    char buf[16 * 1024];
    for (;;) {
        void* raw = nullptr;
        if (redisReaderGetReply(conn.reader.get(), &raw) != REDIS_OK) {
            co_return Errc::kProtocol;
        }
        if (raw != nullptr) {
            auto* reply = static_cast<redisReply*>(raw);
            Reply copy = CopyReply(reply);
            freeReplyObject(reply);
            if (copy.kind == Reply::Kind::kError) {
                co_return Errc::kServerError;
            }
            co_return copy;
        }
        auto got = co_await (conn.socket.async_read_some(asio::buffer(buf), kToken) ||
                             conn.timer.async_wait(kToken));
        if (got.index() == 1) {
            co_return Errc::kTimeout;
        }
        auto [ec, n] = std::get<0>(got);
        if (ec) {
            co_return ec;
        }
        if (redisReaderFeed(conn.reader.get(), buf, n) != REDIS_OK) {
            co_return Errc::kProtocol;
        }
    }
}

}  // namespace redisClient
