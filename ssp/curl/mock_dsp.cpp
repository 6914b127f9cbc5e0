/*
 * Plays the bidder's side of a connection for tests: an accept loop starts one coroutine per
 * connection, which does the TLS handshake if asked and then answers requests in turn until a read
 * or write fails. Each request is recorded before the route function picks the reply. The sessions
 * share the record and the connection counter with the server object by reference and without
 * locks, so one thread should run the io_context. The rest runs a test coroutine to its end on
 * that same context, or gives the server a thread of its own.
 */
#include "ssp/curl/mock_dsp.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <cctype>
#include <exception>
#include <memory>
#include <stdexcept>

#include "ssp/curl/destination_policy.h"
#include "ssp/curl/gzip.h"
#include "ssp/httpserver/accept_one.h"
#include "tests/support/run_for.h"

namespace curl::testing {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
// Makes an awaited operation return its error code in a tuple instead of throwing, so a client
// that hangs up just ends its session.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

std::string Lower(std::string s) {
    for (auto& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

// A zero delay returns at once without creating a timer.
asio::awaitable<void> Pause(std::chrono::milliseconds d) {
    if (d.count() > 0) {
        asio::steady_timer t(co_await asio::this_coro::executor, d);
        co_await t.async_wait(kNoThrow);
    }
}

template <class Stream>
asio::awaitable<void> Session(Stream& sock, MockDsp::Route route, std::vector<Received>& log) {
    // The buffer outlives the single request because a read may also take in the first bytes of
    // the next one on the same connection.
    boost::beast::flat_buffer buf;
    for (;;) {
        // A parser holds one message, so each round needs a new one. The body limit is raised to
        // 64 MiB to let large test requests through.
        http::request_parser<http::string_body> parser;
        parser.body_limit(64 * 1024 * 1024);
        auto [ec, n] = co_await http::async_read(sock, buf, parser, kNoThrow);
        if (ec) {
            co_return;
        }
        auto& req = parser.get();
        Received r;
        r.method = std::string(req.method_string());
        r.target = std::string(req.target());
        for (const auto& f : req) {
            // Lower-case keys let tests look up a header however the client spelled it. If a name
            // is repeated, the last value read replaces the earlier ones.
            r.headers[Lower(std::string(f.name_string()))] = std::string(f.value());
        }
        r.body = req.body();
        // Recording comes before the delay, so a request counts even when the client times out and
        // never reads the answer.
        log.push_back(r);
        const Reply reply = route(r);
        co_await Pause(reply.delay);
        std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " Mock\r\n";
        for (const auto& [k, v] : reply.headers) {
            head += k + ": " + v + "\r\n";
        }
        head += reply.chunked ? "Transfer-Encoding: chunked\r\n\r\n"
                              : "Content-Length: " + std::to_string(reply.body.size()) + "\r\n\r\n";
        auto [wec, wn] = co_await asio::async_write(sock, asio::buffer(head), kNoThrow);
        if (wec) {
            co_return;
        }
        co_await Pause(reply.body_delay);
        std::string body = reply.body;
        if (reply.chunked) {
            std::string framed;
            constexpr std::size_t kChunk = 64 * 1024;
            // The body is cut into pieces of 65536 bytes, each behind its size in hexadecimal. A
            // body of 4194305 bytes gives 64 chunks headed "10000" and one headed "1". An empty
            // body skips the loop and sends just the closing zero chunk.
            for (std::size_t i = 0; i < body.size(); i += kChunk) {
                const std::string part = body.substr(i, kChunk);
                char size[32];
                std::snprintf(size, sizeof size, "%zx\r\n", part.size());
                framed += size + part + "\r\n";
            }
            body = framed + "0\r\n\r\n";
        }
        auto [bec, bn] = co_await asio::async_write(sock, asio::buffer(body), kNoThrow);
        if (bec) {
            co_return;
        }
    }
}

// The socket or TLS stream lives in this coroutine's frame, and Session only borrows it; awaiting
// Session here keeps it alive for the whole conversation. A failed handshake drops the connection
// without recording a request.
asio::awaitable<void> Serve(tcp::socket sock, asio::ssl::context* tls, MockDsp::Route route,
                            std::vector<Received>& log) {
    if (tls == nullptr) {
        co_await Session(sock, route, log);
        co_return;
    }
    asio::ssl::stream<tcp::socket> stream(std::move(sock), *tls);
    auto [ec] = co_await stream.async_handshake(asio::ssl::stream_base::server, kNoThrow);
    if (!ec) {
        co_await Session(stream, route, log);
    }
}

asio::awaitable<void> Accept(tcp::acceptor& acceptor, asio::ssl::context* tls, MockDsp::Route route,
                             std::vector<Received>& log, int& connections) {
    for (;;) {
        auto [ec, sock] = co_await httpserver::AcceptOne(acceptor);
        if (ec) {
            co_return;
        }
        // Counted before the handshake, so connections that fail in TLS are included, and several
        // requests on a reused connection count once.
        ++connections;
        // The head and the body go out in two writes: without this the body
        // waits for the client's delayed acknowledgement of the head.
        sock.set_option(tcp::no_delay(true), ec);
        // Each session runs detached, so a slow reply on one connection does not hold up accepting
        // the next.
        asio::co_spawn(acceptor.get_executor(), Serve(std::move(sock), tls, route, log), asio::detached);
    }
}

}  // namespace

// Port 0 lets the system choose a free port. The acceptor is already listening when the
// constructor returns, so Url works before the context runs. The accept loop holds references to
// members, so the object must stay where it is and remain alive while the context runs.
MockDsp::MockDsp(asio::io_context& ctx, Route route)
    : acceptor_(ctx, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), route_(std::move(route)) {
    asio::co_spawn(ctx, Accept(acceptor_, nullptr, route_, received_, connections_), asio::detached);
}

MockDsp::MockDsp(asio::io_context& ctx, Route route, asio::ssl::context& tls)
    : acceptor_(ctx, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)),
      tls_(&tls),
      route_(std::move(route)) {
    asio::co_spawn(ctx, Accept(acceptor_, tls_, route_, received_, connections_), asio::detached);
}

std::string MockDsp::Url(const std::string& path) const {
    // The test certificate names localhost; plain calls stay on the IPv4 literal.
    return std::string(tls_ ? "https://localhost:" : "http://127.0.0.1:") +
           std::to_string(acceptor_.local_endpoint().port()) + path;
}

// Targets are compared whole, so "/ok?x=1" gets the 404. The size cases sit on either side of the
// limit of 4194304 bytes: exactly that many must pass, and one more must not.
Reply StandardRoute(const Received& r) {
    using namespace std::chrono_literals;
    constexpr std::size_t kCap = 4 * 1024 * 1024;
    if (r.target == "/ok") {
        return {.status = 200, .body = R"({"id":"1"})"};
    }
    if (r.target == "/nocontent") {
        return {.status = 204};
    }
    if (r.target == "/error") {
        return {.status = 500, .body = "<html>oops</html>"};
    }
    if (r.target == "/gzip") {
        return {.status = 200,
                .body = GzipCompress(R"({"id":"gz"})").value(),
                .headers = {{"Content-Encoding", "gzip"}}};
    }
    if (r.target == "/slow") {
        return {.status = 200, .body = "late", .delay = 600ms};
    }
    if (r.target == "/slowbody") {
        return {.status = 200, .body = "late body", .body_delay = 600ms};
    }
    if (r.target == "/big") {
        return {.status = 200, .body = std::string(kCap + 1, 'x')};
    }
    if (r.target == "/bigchunked") {
        return {.status = 200, .body = std::string(kCap + 1, 'x'), .chunked = true};
    }
    if (r.target == "/justfits") {
        return {.status = 200, .body = std::string(kCap, 'y'), .chunked = true};
    }
    if (r.target == "/redirect") {
        return {.status = 302, .headers = {{"Location", "/ok"}}};
    }
    if (r.target == "/loop") {
        return {.status = 302, .headers = {{"Location", "/loop"}}};
    }
    return {.status = 404, .body = "no route"};
}

// Output is capped at 64 MiB. Bad data gives a marker text instead of an exception, so a
// comparison with the expected body fails and shows it.
std::string Gunzip(const std::string& data) {
    auto out = Inflate(data, std::size_t{64} << 20);
    return out ? *out : "<corrupt gzip>";
}

// The thread is the last member, so the context, work guard and server exist before it starts
// running the loop. The guard keeps run() from returning for lack of work.
MockDspThread::MockDspThread(MockDsp::Route route)
    : work_(ctx_.get_executor()), dsp_(ctx_, std::move(route)), thread_([this] { ctx_.run(); }) {}

// The join must come before the members are destroyed, since the thread is still using them until
// run() returns.
MockDspThread::~MockDspThread() {
    work_.reset();
    ctx_.stop();
    thread_.join();
}

// The count is read by a coroutine on the server's own thread, which avoids a race with sessions
// adding to the record. The caller blocks on the future, so calling this from the server's thread
// would deadlock.
std::size_t MockDspThread::Calls() {
    return asio::co_spawn(
               ctx_, [this]() -> asio::awaitable<std::size_t> { co_return dsp_.received().size(); },
               asio::use_future)
        .get();
}

void RunTest(asio::io_context& ctx, std::function<asio::awaitable<void>()> test) {
    std::exception_ptr failure;
    bool done = false;
    asio::co_spawn(ctx, test(), [&](std::exception_ptr e) {
        failure = e;
        done = true;
        // The server's pending accept would keep the context busy after the test has finished, so
        // the run is stopped explicitly.
        ctx.stop();
    });
    testsupport::RunFor(ctx, std::chrono::seconds(30));
    // Tells a test that ran out of its 30 seconds from one that ended; a null exception pointer
    // alone would look like success.
    if (!done) {
        throw std::runtime_error("test coroutine did not finish within 30 s");
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void AllowStandIns() {
    DestinationPolicy policy;
    policy.SetAllowList(ParseAllowList("127.0.0.1,::1").entries);
    InstallDestinationPolicy(std::move(policy));
}

}  // namespace curl::testing
