#include "ssp/httpserver/listener.h"

#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <exception>
#include <tuple>
#include <type_traits>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/string.hpp>

#include "ssp/httpserver/adopted_socket.h"
#include "ssp/httpserver/connection_deadlines.h"
#include "ssp/httpserver/http_date.h"
#include "ssp/httpserver/response_head.h"
#include "ssp/httpserver/send_what_fits.h"
#include "ssp/logger/logger.h"

namespace httpserver {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using asio::ip::tcp;

namespace {

constexpr auto kTlsShutdownDeadline = std::chrono::seconds(2);
constexpr std::uint32_t kMaxHeaderBytes = 64 * 1024;
constexpr std::uint64_t kMaxBodyBytes = 1024 * 1024;
constexpr std::size_t kFirstReadBytes = 8 * 1024;
constexpr auto tuple_awaitable = asio::as_tuple(asio::use_awaitable);
using ReusePort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_REUSEPORT>;
// No TCP_DEFER_ACCEPT: the kernel would hold a silent connection for its
// SYN-ACK retransmissions (some 25 s for 10 s asked) before we see it, and the
// head deadline, which starts at the accept, would come on top of that.

// An HTTP/1.0 client only keeps a connection it is told is kept; the header
// says so on HTTP/1.1 too, so both read the same.
constexpr std::string_view kKeepAlive = "keep-alive";
// TLS 1.2 ciphers of Mozilla's "intermediate" configuration, less the DHE ones:
// no finite-field group is configured for them.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";

void Finish(HttpResponse& res, bool head, bool keep) {
    res.set(http::field::connection, keep ? kKeepAlive : std::string_view("close"));
    res.set(http::field::date, HttpDateNow());
    if (head) {
        // answers to HEAD keep the length of the body they would have had
        auto length = res.body().size();
        res.body().clear();
        res.content_length(length);
    }
}

HttpResponse ErrorResponse(unsigned version, http::status status, std::string body) {
    HttpResponse res{status, version};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.body() = std::move(body);
    res.prepare_payload();
    return res;
}

// Takes what the client has sent so far into `buffer`, without waiting. The
// listener hands a connection over once its first bytes are there, so a
// request is mostly whole by now and is read here rather than a turn of the
// loop later; an end or a failure is left for the ordinary read to meet.
void ReceiveWhatIsThere(tcp::socket& socket, beast::flat_buffer& buffer) {
    const auto space = buffer.prepare(kFirstReadBytes);
    const ssize_t got = ::recv(socket.native_handle(), space.data(), space.size(), MSG_DONTWAIT);
    if (got > 0) {
        buffer.commit(static_cast<std::size_t>(got));
    }
}

// The answer goes out within the write stage's limit; false when it did not.
template <class Stream>
asio::awaitable<bool> Write(Stream& stream, DeadlineGuard& deadline, HttpResponse res, bool head,
                            bool keep = false) {
    Finish(res, head, keep);
    deadline.Start(Stage::kWrite);
    boost::system::error_code ec;
    if (res.chunked()) {  // Beast frames the body
        std::tie(ec, std::ignore) = co_await http::async_write(stream, res, tuple_awaitable);
    } else {
        const std::string bytes = ResponseHead(res);
        std::array<asio::const_buffer, 2> answer = {asio::buffer(bytes), asio::buffer(res.body())};
        if constexpr (std::is_same_v<Stream, tcp::socket>) {
            // Mostly whole: the connection is then closed before the client has
            // read the answer, and the closing exchange ends on the client's side,
            // as with any server that closes first, instead of on this thread.
            SendWhatFits(stream, answer);
        }
        if (asio::buffer_size(answer) > 0) {
            std::tie(ec, std::ignore) = co_await asio::async_write(stream, answer, tuple_awaitable);
        }
    }
    deadline.Release();
    co_return !ec;
}

asio::awaitable<HttpResponse> Dispatch(const Router& router, const HttpRequest& req, const asio::ip::address& peer) {
    RouteDecision d = router.Decide(req.method_string(), req.target());
    if (d.kind != RouteDecision::Kind::kHandle) {
        co_return RouterResponse(req, d);
    }
    HandlerContext ctx{req, d.path, d.raw_query, peer};
    try {
        co_return co_await d.route->handler(ctx);
    } catch (const std::exception& e) {
        SSP_LOG("handler failed for", d.path + ":", e.what());
    }
    co_return MakeResponse(req, http::status::internal_server_error, "text/plain; charset=utf-8",
                           "Internal Server Error");
}

// Reads one request from `stream` and answers it; true when the connection is
// kept for another. `deadline` runs the head stage on entry (it covers
// everything up to the end of the request headers); the body and the answer
// each get a stage of their own. The handler itself has none here: the routes
// bound their own calls. `buffer` may hold the start of this request (and
// keeps what follows it, a pipelined next one). `last`: no request may follow.
template <class Stream>
asio::awaitable<bool> ServeOne(Stream& stream, beast::flat_buffer& buffer, DeadlineGuard& deadline,
                               const Router& router, const asio::ip::address& peer, const ConnectionLimits& limits,
                               bool last) {
    if (buffer.size() == 0) {
        buffer.reserve(kFirstReadBytes);  // most requests arrive in one read
    }
    http::request_parser<http::string_body> parser;
    parser.header_limit(kMaxHeaderBytes);
    parser.body_limit(kMaxBodyBytes);
    auto [ec, n] = co_await http::async_read_header(stream, buffer, parser, tuple_awaitable);
    (void)n;
    deadline.Release();
    if (ec == http::error::header_limit) {
        co_await Write(stream, deadline,
                       ErrorResponse(11, http::status::request_header_fields_too_large,
                                     "431 Request Header Fields Too Large"),
                       false);
        co_return false;
    }
    if (ec == http::error::body_limit) {  // a declared length over the limit
        co_await Write(stream, deadline,
                       ErrorResponse(parser.get().version(), http::status::payload_too_large,
                                     "413 Payload Too Large"),
                       false);
        co_return false;
    }
    if (ec) {
        if (ec.category() == http::make_error_code(http::error::end_of_stream).category() &&
            ec != http::error::end_of_stream && ec != http::error::partial_message) {
            co_await Write(stream, deadline, ErrorResponse(11, http::status::bad_request, "400 Bad Request"),
                           false);
        }
        co_return false;  // closed, timed out or unreadable
    }
    auto& header = parser.get();
    unsigned version = header.version();
    bool head = header.method() == http::verb::head;
    if (!parser.is_done()) {
        deadline.Start(Stage::kBody);  // the interim answer too
    }
    if (!parser.is_done() && beast::iequals(header[http::field::expect], "100-continue")) {
        http::response<http::empty_body> go_on{http::status::continue_, version};
        auto [wec, wn] = co_await http::async_write(stream, go_on, tuple_awaitable);
        (void)wn;
        if (wec) {
            co_return false;
        }
    }
    if (!parser.is_done()) {
        auto [bec, bn] = co_await http::async_read(stream, buffer, parser, tuple_awaitable);
        (void)bn;
        if (bec == http::error::body_limit) {
            co_await Write(stream, deadline,
                           ErrorResponse(version, http::status::payload_too_large, "413 Payload Too Large"), head);
            co_return false;
        }
        if (bec) {
            co_return false;  // closed, timed out or unreadable
        }
        deadline.Release();
    }
    HttpRequest req = parser.release();
    // The read buffer is done with, unless a pipelined request follows; the
    // answer may take a while (bidders), and thousands of connections can be
    // waiting at once.
    if (!limits.keep_alive || buffer.size() == 0) {
        buffer.clear();
        buffer.shrink_to_fit();
    }
    HttpResponse res = co_await Dispatch(router, req, peer);
    // Decided after the handler: a stop may have begun meanwhile.
    const bool keep = limits.keep_alive && !last && req.keep_alive() &&
                      !(limits.closing && limits.closing->load(std::memory_order_acquire));
    const bool written = co_await Write(stream, deadline, std::move(res), head, keep);
    co_return keep && written;
}

// Between two requests of a kept connection: waits, within the idle limit, for
// the first bytes of the next one. False when the connection is to be closed
// (the limit passed, the server closes, or the client left).
template <class Stream>
asio::awaitable<bool> AwaitNext(Stream& stream, tcp::socket& socket, const beast::flat_buffer& buffer,
                                DeadlineGuard& deadline, const ConnectionLimits& limits) {
    if (buffer.size() > 0) {
        co_return true;  // pipelined
    }
    if constexpr (!std::is_same_v<Stream, tcp::socket>) {
        if (SSL_pending(stream.native_handle()) > 0) {
            co_return true;
        }
    }
    // Registered with the deadlines on this thread, with no wait in between:
    // a Close that comes later finds it in the idle list.
    if (limits.closing && limits.closing->load(std::memory_order_acquire)) {
        co_return false;
    }
    deadline.Start(Stage::kIdle);
    auto [ec] = co_await socket.async_wait(tcp::socket::wait_read, tuple_awaitable);
    deadline.Release();
    co_return !ec;
}

// After an answer. The close sends the FIN behind the answer; a shutdown first
// would cost a system call and change nothing on the wire.
void CloseGracefully(tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.close(ignored);
}

// One connection in the count of those being served, while its session runs.
class Counted {
  public:
    explicit Counted(const std::shared_ptr<std::atomic<std::size_t>>& open) : open_(open.get()) {
        if (open_ != nullptr) {
            open_->fetch_add(1, std::memory_order_relaxed);
        }
    }
    ~Counted() {
        if (open_ != nullptr) {
            open_->fetch_sub(1, std::memory_order_release);
        }
    }
    Counted(const Counted&) = delete;
    Counted& operator=(const Counted&) = delete;

  private:
    std::atomic<std::size_t>* open_;  // the session's copy of the limits keeps it alive
};

asio::awaitable<void> PlainSession(tcp::socket socket, const asio::ip::address peer, const Router& router,
                                   const ConnectionLimits limits) {
    const Counted counted(limits.open);
    auto& ctx = static_cast<asio::io_context&>(socket.get_executor().context());
    DeadlineGuard deadline(asio::use_service<ConnectionDeadlines>(ctx), socket, limits);
    beast::flat_buffer buffer;
    deadline.Start(Stage::kHead);
    ReceiveWhatIsThere(socket, buffer);
    for (unsigned served = 1; co_await ServeOne(socket, buffer, deadline, router, peer, limits,
                                                served >= limits.requests);
         ++served) {
        if (!co_await AwaitNext(socket, socket, buffer, deadline, limits)) {
            break;
        }
        deadline.Start(Stage::kHead);
        ReceiveWhatIsThere(socket, buffer);
    }
    CloseGracefully(socket);
}

asio::awaitable<void> TlsSession(tcp::socket socket, const asio::ip::address peer, asio::ssl::context& tls,
                                 const Router& router, const ConnectionLimits limits) {
    const Counted counted(limits.open);
    auto& ctx = static_cast<asio::io_context&>(socket.get_executor().context());
    asio::ssl::stream<tcp::socket> stream(std::move(socket), tls);
    DeadlineGuard deadline(asio::use_service<ConnectionDeadlines>(ctx), stream.next_layer(), limits);
    deadline.Start(Stage::kHead);
    auto [hec] = co_await stream.async_handshake(asio::ssl::stream_base::server, tuple_awaitable);
    if (hec) {
        co_return;
    }
    beast::flat_buffer buffer;
    for (unsigned served = 1; co_await ServeOne(stream, buffer, deadline, router, peer, limits,
                                                served >= limits.requests);
         ++served) {
        if (!co_await AwaitNext(stream, stream.next_layer(), buffer, deadline, limits)) {
            break;
        }
        deadline.Start(Stage::kHead);
    }
    // Send close_notify without waiting for the peer's; many clients just close.
    asio::steady_timer limit(ctx, kTlsShutdownDeadline);
    limit.async_wait([&stream](const boost::system::error_code& ec) {
        if (!ec) {
            // Ends the wait for the peer's close_notify; the socket is closed
            // below, once no operation is pending on it.
            boost::system::error_code ignored;
            stream.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
        }
    });
    co_await stream.async_shutdown(tuple_awaitable);
    limit.cancel();
    CloseGracefully(stream.next_layer());
}

// Serves every connection waiting on `acceptor`, each by the thread that owns
// it. False when the kernel refused one for want of descriptors and the like.
bool TakeWaiting(tcp::acceptor& acceptor, const Router& router, asio::ssl::context* tls,
                 const ConnectionLimits& limits) {
    auto executor = acceptor.get_executor();
    const tcp protocol = acceptor.local_endpoint().protocol();
    while (acceptor.is_open()) {
        // The peer's address comes with the connection: no call to ask for it later.
        tcp::endpoint peer;
        socklen_t peer_size = static_cast<socklen_t>(peer.capacity());
        const int fd = ::accept4(acceptor.native_handle(), peer.data(), &peer_size, kAcceptFlags);
        if (fd < 0) {
            const int err = errno;
            if (err == EINTR || err == ECONNABORTED) {
                continue;
            }
            if (err == EAGAIN || err == EWOULDBLOCK) {
                return true;  // none left, or another thread took it
            }
            SSP_LOG("accept failed:", std::strerror(err));
            return false;
        }
        AdoptedSocket socket(executor);
        boost::system::error_code ec;
        socket.Adopt(protocol, fd, ec);
        if (ec) {
            ::close(fd);
            continue;
        }
        asio::ip::address address;
        if (peer_size <= peer.capacity()) {
            peer.resize(peer_size);
            address = peer.address();
        }
        if (tls != nullptr) {
            asio::co_spawn(executor, TlsSession(std::move(socket), address, *tls, router, limits), asio::detached);
        } else {
            asio::co_spawn(executor, PlainSession(std::move(socket), address, router, limits), asio::detached);
        }
    }
    return true;
}

// Each io_context accepts on its own listening socket, so a connection is
// served by the thread that accepted it. Every connection waiting is taken, then
// the loop sleeps until the next one arrives.
asio::awaitable<void> AcceptLoop(std::shared_ptr<tcp::acceptor> acceptor, const Router& router,
                                 asio::ssl::context* tls, const ConnectionLimits limits) {
    while (acceptor->is_open()) {
        if (!TakeWaiting(*acceptor, router, tls, limits)) {
            // out of descriptors and the like: back off briefly, then go on
            asio::steady_timer pause(acceptor->get_executor(), std::chrono::milliseconds(50));
            co_await pause.async_wait(tuple_awaitable);
            continue;
        }
        if (!acceptor->is_open()) {
            co_return;
        }
        auto [ec] = co_await acceptor->async_wait(tcp::acceptor::wait_read, tuple_awaitable);
        if (ec == asio::error::operation_aborted || !acceptor->is_open()) {
            co_return;
        }
    }
}

}  // namespace

void CloseListening(tcp::acceptor& acceptor, const Router& router, asio::ssl::context* tls,
                    const ConnectionLimits& limits) {
    TakeWaiting(acceptor, router, tls, limits);
    boost::system::error_code ignored;
    acceptor.close(ignored);
}

namespace {

// Opens `socket` for `endpoint` (dual-stack for IPv6), reusable right after a
// restart, and binds it; `shared` joins the port's group of our threads' sockets.
void BindSocket(tcp::acceptor& socket, const tcp::endpoint& endpoint, bool shared,
                boost::system::error_code& ec) {
    socket.open(endpoint.protocol(), ec);
    if (!ec && endpoint.address().is_v6()) {
        socket.set_option(asio::ip::v6_only(false), ec);
    }
    if (!ec) {
        socket.set_option(tcp::acceptor::reuse_address(true), ec);
    }
    if (!ec && shared) {
        socket.set_option(ReusePort(true), ec);
    }
    if (!ec) {
        socket.bind(endpoint, ec);
    }
}

void Listen(tcp::acceptor& socket, boost::system::error_code& ec) {
    socket.listen(asio::socket_base::max_listen_connections, ec);
}

}  // namespace

std::string ListenAddress::Text() const {
    const bool v6 = host.find(':') != std::string::npos;
    return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view host = text.substr(0, colon);
    const std::string_view port_text = text.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (ec != std::errc() || end != port_text.data() + port_text.size() || port == 0 || port > 65535) {
        return std::nullopt;
    }
    if (!host.empty()) {
        boost::system::error_code bad;
        auto address = asio::ip::make_address(std::string(host), bad);
        if (bad || (address.is_v6() && text.front() != '[')) {
            return std::nullopt;
        }
    }
    return ListenAddress{std::string(host), static_cast<unsigned short>(port)};
}

boost::system::error_code OpenAcceptor(tcp::acceptor& acceptor, const ListenAddress& address,
                                       std::string& error_text) {
    boost::system::error_code ec;
    tcp::endpoint endpoint(asio::ip::address_v6::any(), address.port);
    if (!address.host.empty()) {
        endpoint.address(asio::ip::make_address(address.host, ec));
    }
    if (!ec) {
        // The port is shared by our own threads' sockets only: a bind without
        // sharing must succeed first, so a second running copy of the service
        // is refused instead of silently taking part of the traffic.
        tcp::acceptor probe(acceptor.get_executor());
        BindSocket(probe, endpoint, false, ec);
        if (ec && !probe.is_open() && address.host.empty()) {  // no IPv6 on this host
            endpoint = tcp::endpoint(asio::ip::address_v4::any(), address.port);
            BindSocket(probe, endpoint, false, ec);
        }
    }
    if (!ec) {
        BindSocket(acceptor, endpoint, true, ec);
    }
    if (!ec) {
        Listen(acceptor, ec);
    }
    if (ec) {
        error_text = "listen tcp " + address.Text() + ": " + ec.message();
        boost::system::error_code ignored;
        acceptor.close(ignored);
    }
    return ec;
}

std::unique_ptr<asio::ssl::context> MakeTlsContext(const std::string& dir, bool allow_tls12,
                                                   std::string& error_text) {
    auto ctx = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    ctx->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                     asio::ssl::context::no_sslv3 | asio::ssl::context::single_dh_use);
    SSL_CTX_set_min_proto_version(ctx->native_handle(), allow_tls12 ? TLS1_2_VERSION : TLS1_3_VERSION);
    if (allow_tls12 && SSL_CTX_set_cipher_list(ctx->native_handle(), kTls12Ciphers) != 1) {
        error_text = "TLS 1.2 ciphers refused by OpenSSL";
        return nullptr;
    }
    boost::system::error_code ec;
    std::string chain = dir + "/fullchain.pem";
    std::string key = dir + "/privkey.pem";
    ctx->use_certificate_chain_file(chain, ec);
    if (ec) {
        error_text = "open " + chain + ": " + ec.message();
        return nullptr;
    }
    ctx->use_private_key_file(key, asio::ssl::context::pem, ec);
    if (ec) {
        error_text = "open " + key + ": " + ec.message();
        return nullptr;
    }
    return ctx;
}

std::vector<std::shared_ptr<tcp::acceptor>> StartListener(tcp::acceptor& acceptor, IoPool& pool,
                                                         const Router& router, asio::ssl::context* tls,
                                                         const ConnectionLimits& limits) {
    std::vector<std::shared_ptr<tcp::acceptor>> copies;
    const tcp::endpoint endpoint = acceptor.local_endpoint();
    // The i-th socket of the port's group is the i-th context's, so that steering
    // new connections to the group's first sockets (connection_steering.h) sends
    // every port's to the same threads.
    for (std::size_t i = 0; i < pool.Size(); ++i) {
        auto& ctx = pool.At(i);
        auto copy = std::make_shared<tcp::acceptor>(ctx);
        boost::system::error_code ec;
        // The first context takes the listening socket itself; every other one
        // gets a socket of its own in the same port group, so the kernel hands
        // each connection to one thread instead of waking them all for it.
        if (i > 0) {
            BindSocket(*copy, endpoint, true, ec);
            if (!ec) {
                Listen(*copy, ec);
            }
        }
        if (i == 0 || ec) {
            boost::system::error_code ignored;
            copy->close(ignored);
            ec = {};
            copy->assign(endpoint.protocol(), ::dup(acceptor.native_handle()), ec);
        }
        if (ec) {
            continue;
        }
        copy->non_blocking(true, ec);  // the accept loop relies on it
        if (ec) {
            continue;
        }
        copies.push_back(copy);
        asio::co_spawn(ctx, AcceptLoop(copy, router, tls, limits), asio::detached);
    }
    return copies;
}

}  // namespace httpserver
