#pragma once
// Plain-HTTP calls made directly on Asio, for the loop client's common case: an
// "http://" URL, no proxy, no private trust store. Bidder calls are that case,
// several per ad request, and libcurl spent most of a call's CPU on generality
// they do not need (its header printer, URL parser, per-call liveness polls).
//
// Each loop has its own: a keep-alive pool per host and port, at most
// `max_host_connections` open to one of them and, with process budgets, at most
// their cap of calls in flight to it over all loops (calls beyond wait within
// their time limit), host names resolved once a minute. Kept connections are
// capped over all hosts; those idle past libcurl's age limit, and hosts with no
// connection left, are dropped by a sweep the calls make now and then. A kept
// connection the server has closed meanwhile (or left bytes on after its answer)
// is found out by the call that takes it, which then sends once more on a new
// connection. Each new connection goes only to resolved addresses the
// destination policy allows.

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ssp/curl/client.h"
#include "ssp/curl/host_budget.h"
#include "ssp/curl/http1.h"

namespace curl {

class DirectClient {
  public:
    /// Gets the request back and the outcome, with the answer's Location header
    /// (for a redirect to follow).
    using Done = boost::asio::any_completion_handler<void(Request, Response, std::string)>;

    explicit DirectClient(boost::asio::io_context& ctx);
    ~DirectClient();
    DirectClient(const DirectClient&) = delete;
    DirectClient& operator=(const DirectClient&) = delete;

    void SetMaxHostConnections(long n) { max_host_connections_ = n > 0 ? n : 1; }
    /// Counts this loop's calls in flight to each host in `budgets` too, shared
    /// with the other loops: a call beyond its cap waits. Null: this loop's own
    /// connection cap alone. Set before the first call.
    void SetProcessBudgets(std::shared_ptr<HostBudgets> budgets) { budgets_ = std::move(budgets); }
    /// Kept connections over all hosts; one more is closed instead of kept.
    void SetMaxIdleConnections(long n) { max_idle_connections_ = n > 0 ? n : 0; }

    /// Starts the call on the loop's thread; `done` is posted, never run inline.
    /// A signal on `slot` ends the call with `operation_aborted`.
    void Start(Request req, http1::Target target, boost::asio::cancellation_slot slot, Done done);
    /// The same call made by the awaiting coroutine itself, which must run on the
    /// loop's thread and have no cancellation slot: no handler to wrap, no
    /// coroutine to spawn, nothing posted. `req` is given back with the outcome,
    /// and `location` gets a redirect's Location header.
    boost::asio::awaitable<Response> Perform(Request& req, http1::Target target, std::string& location);

    /// Closes the kept connections; calls still running end with the loop.
    void Shutdown();

    std::size_t InFlight() const { return in_flight_; }

  private:
    struct Connection;
    struct Host;
    struct Call;

    std::shared_ptr<Call> Begin(Request req, http1::Target target, boost::asio::cancellation_slot slot);
    std::string End(Call& call, const Response& r);
    boost::asio::awaitable<void> Run(std::shared_ptr<Call> call);
    boost::asio::awaitable<Response> Exchange(Call& call);
    /// Waits until the process has fewer calls in flight to the host than the
    /// budgets' cap and counts this one; false when the call ended first.
    boost::asio::awaitable<bool> Admit(Call& call, HostCount& count);
    boost::asio::awaitable<bool> Acquire(Call& call, Host& host, std::unique_ptr<Connection>& conn,
                                         bool& reused, Response& failure);
    /// The endpoints the destination policy allows; when none, `failure` says why.
    static std::vector<boost::asio::ip::tcp::endpoint> Allowed(const Call& call,
                                                               const std::vector<boost::asio::ip::tcp::endpoint>& endpoints,
                                                               Response& failure);
    bool TakeIdle(Host& host, std::unique_ptr<Connection>& conn);
    void Release(Host& host, std::unique_ptr<Connection> conn, bool keep_alive);
    void Discard(Host& host, std::unique_ptr<Connection> conn);
    void WakeOne(Host& host);
    void Sweep();

    boost::asio::io_context& ctx_;
    long max_host_connections_ = 256;
    long max_idle_connections_ = 1024;
    std::shared_ptr<HostBudgets> budgets_;
    long idle_total_ = 0;
    std::chrono::steady_clock::time_point swept_ = std::chrono::steady_clock::now();
    std::unordered_map<std::string, std::unique_ptr<Host>> hosts_;
    std::size_t in_flight_ = 0;
    bool shut_down_ = false;
    std::string host_key_;     // "host port" of the call being looked up
    std::string read_buffer_;  // the rest of a long answer, read and handed over at once
};

}  // namespace curl
