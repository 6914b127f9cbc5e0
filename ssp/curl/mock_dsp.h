#pragma once
// A small DSP stand-in for the client tests: an HTTP/1.1 server on 127.0.0.1
// (port 0) that records what it receives and answers as the test says.

#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace curl::testing {

struct Received {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

struct Reply {
    unsigned status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds delay{0};       // before anything is written
    std::chrono::milliseconds body_delay{0};  // between the header and the body
    bool chunked = false;
};

class MockDsp {
  public:
    using Route = std::function<Reply(const Received&)>;

    MockDsp(boost::asio::io_context& ctx, Route route);
    /// Serves HTTPS with `tls` (which must outlive the server).
    MockDsp(boost::asio::io_context& ctx, Route route, boost::asio::ssl::context& tls);

    std::string Url(const std::string& path) const;
    const std::vector<Received>& received() const { return received_; }
    int connections() const { return connections_; }

  private:
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::ssl::context* tls_ = nullptr;
    Route route_;
    std::vector<Received> received_;
    int connections_ = 0;
};

/// A MockDsp on an io_context and a thread of its own, for tests that drive the real
/// binary from the test's thread.
class MockDspThread {
  public:
    explicit MockDspThread(MockDsp::Route route);
    ~MockDspThread();
    MockDspThread(const MockDspThread&) = delete;
    MockDspThread& operator=(const MockDspThread&) = delete;

    std::string Url(const std::string& path) const { return dsp_.Url(path); }
    /// How many requests it has received so far.
    std::size_t Calls();

  private:
    boost::asio::io_context ctx_;
    boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
    MockDsp dsp_;
    std::thread thread_;
};

/// The answers both client test suites use, by path: "/ok" (200 {"id":"1"}),
/// "/nocontent" (204), "/error" (500 with an HTML page), "/gzip" (gzip-encoded
/// {"id":"gz"}), "/slow" (answers after 600 ms), "/slowbody" (body 600 ms after
/// the header), "/big" and "/bigchunked" (one byte over the 4 MiB cap, with and
/// without Content-Length), "/justfits" (exactly 4 MiB, chunked), "/redirect"
/// (to "/ok"), "/loop" (to itself); anything else 404.
Reply StandardRoute(const Received& r);

/// Inflates a gzip member (the test's view of a compressed request body).
std::string Gunzip(const std::string& data);

/// Installs the destination policy stand-ins need: the default one refuses
/// loopback addresses, and they listen on 127.0.0.1 (or ::1).
void AllowStandIns();

/// Runs `test` as a coroutine on `ctx` until it finishes; rethrows its exception.
void RunTest(boost::asio::io_context& ctx, std::function<boost::asio::awaitable<void>()> test);

}  // namespace curl::testing
