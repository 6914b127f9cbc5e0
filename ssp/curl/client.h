#pragma once
// HTTP client on libcurl's multi interface, driven by the Asio event loop.
// Plain "http://" calls without a proxy go straight over Asio instead
// (direct_client.h); a redirect they meet is followed by libcurl. Both check
// every address they connect to against the destination policy
// (destination_policy.h) before connecting.
//
// One `Client` per io_context (an Asio service): its multi handle, its pool of
// keep-alive connections and its DNS cache belong to that loop's thread, so they
// are never touched from two threads. The io_context must be run by one thread.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ssp/curl/destination_policy.h"
#include "ssp/curl/host_budget.h"

namespace curl {

/// Largest answer body kept; a longer one fails the call.
inline constexpr std::size_t kDefaultMaxBody = 4 * 1024 * 1024;

/// Per-call settings.
struct Options {
    /// Whole call: queueing, name lookup, connect, TLS, redirects and body. Zero or
    /// negative sets no limit.
    std::chrono::milliseconds timeout{0};
    /// Each connection attempt; zero keeps libcurl's default.
    std::chrono::milliseconds connect_timeout{0};
    /// Redirects followed (http and https only); zero follows none.
    long max_redirects = 0;
    std::size_t max_body = kDefaultMaxBody;
    /// PEM file of the trust anchors instead of the system's roots (a private CA,
    /// tests); empty trusts the system's roots. The text must outlive the call.
    /// (A view keeps Options trivially destructible: g++ 12 frees temporaries with
    /// strings twice when they stand inside a co_await expression.)
    std::string_view ca_file;
};

struct Request {
    std::string method = "GET";  // "GET" or "POST"
    std::string url;
    std::string body;                  // sent with its length declared
    std::vector<std::string> headers;  // "Name: value"
    Options options;
};

/// Where a failed call stopped.
enum class Stage {
    kNone,       // no failure
    kBuild,      // the URL could not be parsed; nothing was sent
    kTransport,  // no response arrived (connect, TLS, time limit, redirects, ...)
    kBody,       // a response began but its body could not be read whole
};

struct Response {
    Stage failed = Stage::kNone;
    boost::system::error_code error;
    std::string error_text;  // libcurl's detail when it gave one, else the code's text
    long status = 0;         // last HTTP status received; 0 without a response
    std::string_view http_version;  // static text: "HTTP/1.0", "HTTP/1.1", "HTTP/2" or empty
    std::string body;  // decoded body (empty on failure)
    /// Set when the call failed because the destination policy refused the
    /// addresses it was to connect to (of a redirect's target too): the first
    /// of those refusals.
    Refusal refused = Refusal::kNone;
    std::string refused_destination;  // "address:port" of that refusal

    bool ok() const { return failed == Stage::kNone; }
};

/// Pool and limits of one loop's client.
struct ClientLimits {
    /// Connections per host; on HTTP/1.1 this is also the parallelism per host.
    long max_host_connections = 256;
    /// Idle connections kept for reuse.
    long max_idle_connections = 1024;
    /// Plain-HTTP calls (the direct client) count their calls in flight to each
    /// host here, over every loop, within its cap, and each loop may open as many
    /// connections to a host as that cap; libcurl's calls keep to
    /// `max_host_connections`. Null: every loop keeps to `max_host_connections`.
    std::shared_ptr<HostBudgets> process_budgets;
};

/// One loop's share of a per-host connection cap meant for the whole process:
/// the cap spread over `loops` clients, rounded up, at least one.
ClientLimits ShareOfProcessLimit(long max_host_connections, std::size_t loops);

/// The limits every loop's client starts with from now on (call at start-up,
/// before the first request).
void SetDefaultLimits(const ClientLimits& limits);

class Client : public boost::asio::io_context::service {
  public:
    static boost::asio::io_context::id id;

    explicit Client(boost::asio::io_context& ctx);
    ~Client() override;
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    /// Changes the pool limits; call before the first request.
    void SetLimits(const ClientLimits& limits);

    /// Starts `req`; the handler gets the outcome on this client's io_context.
    /// Supports per-operation cancellation (the call then ends with
    /// `operation_aborted`). Must be called from the loop's thread.
    template <class Token>
    auto AsyncPerform(Request req, Token&& token) {
        return boost::asio::async_initiate<Token, void(Response)>(
            [this](auto handler, Request r) {
                Start(std::move(r), boost::asio::any_completion_handler<void(Response)>(std::move(handler)));
            },
            token, std::move(req));
    }

    /// Transfers in flight (for tests and diagnostics).
    std::size_t InFlight() const;

    struct Impl;

  private:
    friend boost::asio::awaitable<Response> Perform(Request req);
    void shutdown() override;
    void Start(Request req, boost::asio::any_completion_handler<void(Response)> handler);

    std::unique_ptr<Impl> impl_;
};

/// The client of the io_context the calling coroutine runs on.
boost::asio::awaitable<Client*> CurrentClient();

/// Runs `req` on the calling coroutine's loop client.
boost::asio::awaitable<Response> Perform(Request req);

/// GET `url` with the given per-call settings.
boost::asio::awaitable<Response> Get(std::string url, Options options);

/// POST `body` to `url` with extra header lines ("Name: value").
boost::asio::awaitable<Response> Post(std::string url, std::string body, std::vector<std::string> headers,
                                      Options options);

}  // namespace curl
