#include "tests/support/http_client.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <chrono>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

namespace testsupport {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

std::optional<RawResponse> Parse(const std::string& text) {
    auto end = text.find("\r\n\r\n");
    if (end == std::string::npos) {
        return std::nullopt;
    }
    RawResponse r;
    std::string head = text.substr(0, end);
    r.body = text.substr(end + 4);
    auto line_end = head.find("\r\n");
    r.status_line = head.substr(0, line_end);
    // "HTTP/1.1 200 OK" has its code at offset 9, so 12 characters are the least that hold it; a
    // shorter line leaves status at 0.
    if (r.status_line.size() >= 12) {
        r.status = std::stoi(r.status_line.substr(9, 3));
    }
    std::size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
        auto next = head.find("\r\n", pos);
        // The cut at the blank line also removed the last header's line break, so that header runs
        // to the end of head.
        if (next == std::string::npos) {
            next = head.size();
        }
        std::string line = head.substr(pos, next - pos);
        auto colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            std::transform(name.begin(), name.end(), name.begin(), ::tolower);
            std::string value = line.substr(colon + 1);
            // A value of spaces only becomes empty: the search gives npos, and the erase then
            // takes everything.
            value.erase(0, value.find_first_not_of(' '));
            r.headers.emplace(name, value);
        }
        pos = next + 2;
    }
    return r;
}

constexpr std::chrono::seconds kReadLimit{5};

// Call it after connect, which opens the socket. The options apply to single receive and send
// calls, not to the whole exchange, and a limit of zero switches them off.
void SetTimeouts(tcp::socket& s, std::chrono::seconds limit = kReadLimit) {
    timeval tv{static_cast<time_t>(limit.count()), 0};
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(s.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// A blocking call on a socket with a time limit ends with EINTR when the kernel
// interrupts it to run work queued for this thread, such as the completions of
// an io_uring loop the thread once ran; nothing was lost, so it goes on.
template <class Stream>
void WriteAll(Stream& s, const std::string& data, boost::system::error_code& ec) {
    // Kept across retries: if 40 of 100 bytes went out before an interruption, the next write
    // starts at byte 40 and repeats nothing.
    std::size_t sent = 0;
    do {
        sent += asio::write(s, asio::buffer(data.data() + sent, data.size() - sent), ec);
    } while (ec == asio::error::interrupted);
}

// With no completion condition the read goes on until an error, and end of file is the normal one.
// A retry appends to `text`.
template <class Stream>
void ReadAll(Stream& s, std::string& text, boost::system::error_code& ec) {
    do {
        asio::read(s, asio::dynamic_buffer(text), ec);
    } while (ec == asio::error::interrupted);
}

}  // namespace

// The lookup is case-sensitive, so the name must be in lower case. A missing header and an empty
// one look the same.
std::string RawResponse::Header(const std::string& lower_name) const {
    auto it = headers.find(lower_name);
    return it == headers.end() ? std::string() : it->second;
}

std::optional<RawResponse> Exchange(unsigned short port, const std::string& raw_request, bool tls,
                                    int max_tls_version, std::string* tls_error) {
    asio::io_context io;
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
    boost::system::error_code ec;
    std::string text;
    if (!tls) {
        return ExchangeWithin(port, raw_request, kReadLimit);
    }
    asio::ssl::context ctx(asio::ssl::context::tls_client);
    ctx.set_verify_mode(asio::ssl::verify_none);
    if (max_tls_version != 0) {
        SSL_CTX_set_max_proto_version(ctx.native_handle(), max_tls_version);
    }
    asio::ssl::stream<tcp::socket> s(io, ctx);
    s.next_layer().connect(ep, ec);
    if (ec) {
        return std::nullopt;
    }
    SetTimeouts(s.next_layer());
    do {  // interrupted as WriteAll and ReadAll can be, with nothing lost
        s.handshake(asio::ssl::stream_base::client, ec);
    } while (ec == asio::error::interrupted);
    if (ec) {
        // Written only when the handshake fails; after a refused connection it keeps its old
        // value.
        if (tls_error) {
            *tls_error = ec.message();
        }
        return std::nullopt;
    }
    WriteAll(s, raw_request, ec);
    ReadAll(s, text, ec);
    return Parse(text);
}

std::optional<RawResponse> ExchangeWithin(unsigned short port, const std::string& raw_request,
                                          std::chrono::seconds limit) {
    asio::io_context io;
    tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), port);
    boost::system::error_code ec;
    tcp::socket s(io);
    s.connect(ep, ec);
    if (ec) {
        return std::nullopt;
    }
    SetTimeouts(s, limit);
    std::string text;
    WriteAll(s, raw_request, ec);
    ReadAll(s, text, ec);
    return Parse(text);
}

std::string Request(const std::string& method, const std::string& target, const std::string& body,
                    const std::string& version, const std::string& extra_headers) {
    std::string r = method + " " + target + " " + version + "\r\nHost: localhost\r\n" + extra_headers;
    // A POST without a body still announces "Content-Length: 0".
    if (!body.empty() || method == "POST") {
        r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    r += "\r\n" + body;
    return r;
}

}  // namespace testsupport
