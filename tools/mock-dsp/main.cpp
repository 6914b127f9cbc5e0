// orvane-mock-dsp: answers bid requests with a configurable bid, optionally late.

#include <signal.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <string>
#include <vector>

#include "tools/mock-dsp/mock_dsp_options.h"
#include "ssp/httpserver/accept_one.h"
#include "ssp/logger/logger.h"

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Awaited operations return their error code in a tuple instead of throwing, so the coroutines
// below end on a plain check of that code.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);

// Runs one connection until a read or write fails or the client declines keep-alive. The coroutine
// owns the socket, so returning closes it. The options are held by reference and must outlive
// every connection; main declares them before the io_context for that reason to hold.
asio::awaitable<void> Serve(tcp::socket socket, const mockdsp::Options& o) {
    // Kept outside the loop because a read may take in bytes of the next request, which the
    // following pass must still find here.
    boost::beast::flat_buffer buffer;
    for (;;) {
        http::request<http::string_body> req;
        auto [ec, n] = co_await http::async_read(socket, buffer, req, kTuple);
        if (ec) {
            co_return;
        }
        // The wait starts once the whole request is in. It suspends this connection alone, so
        // others are answered meanwhile on the same thread.
        if (o.delay.count() > 0) {
            asio::steady_timer timer(socket.get_executor(), o.delay);
            co_await timer.async_wait(kTuple);
        }
        http::response<http::string_body> res;
        res.version(req.version());
        res.keep_alive(req.keep_alive());
        // No-bid wins over a configured status: with both set, the answer is 204.
        if (o.no_bid) {
            res.result(http::status::no_content);
        } else {
            res.result(static_cast<http::status>(o.status));
            res.set(http::field::content_type, "application/json");
            res.body() = mockdsp::BidResponseFor(req.body(), o);
        }
        // Must follow the body, since it derives Content-Length from it; a client on a kept-alive
        // connection needs that to find the end of the answer.
        res.prepare_payload();
        auto [wec, m] = co_await http::async_write(socket, res, kTuple);
        if (wec || !res.keep_alive()) {
            co_return;
        }
    }
}

asio::awaitable<void> Listen(tcp::acceptor& acceptor, const mockdsp::Options& o) {
    for (;;) {
        auto [ec, socket] = co_await httpserver::AcceptOne(acceptor);
        // A cancelled accept ends the loop. Any other error costs just that accept, and the loop
        // tries again.
        if (ec == asio::error::operation_aborted) {
            co_return;
        }
        if (!ec) {
            asio::co_spawn(acceptor.get_executor(), Serve(std::move(socket), o), asio::detached);
        }
    }
}

}  // namespace

// Returns 0 after help or a stop signal, and 2 for bad arguments, an unusable address or a failure
// to listen. SIGPIPE is ignored so that a write to a closed connection comes back as an error
// instead of ending the process.
int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);
    const auto parsed = mockdsp::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.help || !parsed.error.empty()) {
        if (!parsed.error.empty()) {
            logger::StdErr(parsed.error);
        }
        logger::StdErr(mockdsp::kUsage);
        logger::Flush();
        return parsed.help ? 0 : 2;
    }
    const mockdsp::Options& o = parsed.options;
    asio::io_context ctx(1);
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(o.address, ec);
    if (ec) {
        logger::StdErr("bad address", o.address);
        logger::Flush();
        return 2;
    }
    tcp::acceptor acceptor(ctx);
    const tcp::endpoint endpoint(address, o.port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) {
        // Has to precede bind to have an effect; it lets a restart take a port whose old
        // connections still linger.
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        logger::StdErr("cannot listen on", o.address, o.port, ":", ec);
        logger::Flush();
        return 2;
    }
    // The port is read back from the socket because a configured port of 0 is replaced by the
    // system's choice. Flushing before the loop starts lets a waiting launcher read it.
    logger::Out("listening on",
                "http://" + o.address + ":" + std::to_string(acceptor.local_endpoint().port()) + "/");
    logger::Flush();

    asio::signal_set signals(ctx, SIGINT, SIGTERM);
    // Stopping makes run() return without waiting for open connections, so answers still being
    // delayed are not sent.
    signals.async_wait([&](const boost::system::error_code&, int) { ctx.stop(); });
    asio::co_spawn(ctx, Listen(acceptor, o), asio::detached);
    ctx.run();
    logger::Flush();
    return 0;
}
