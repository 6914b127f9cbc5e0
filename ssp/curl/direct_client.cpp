#include "ssp/curl/direct_client.h"

#include <sys/socket.h>

#include <array>
#include <tuple>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "ssp/curl/curl_error.h"
#include "ssp/curl/gzip.h"
#include "ssp/httpserver/send_what_fits.h"

namespace curl {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);
// A call waits for its answer with a small buffer of its connection and takes
// whatever does not fit from the loop's large one, read at once.
constexpr std::size_t kFirstRead = 2 * 1024;
constexpr std::size_t kReadChunk = 64 * 1024;
// As libcurl: a connection idle longer than this is not reused.
constexpr auto kMaxIdleAge = std::chrono::seconds(118);
// As libcurl's DNS cache.
constexpr auto kResolvedFor = std::chrono::seconds(60);
constexpr auto kSweepEvery = std::chrono::seconds(30);
// How often a call finding the process's calls to its host at their cap looks
// again: a call ending on another loop wakes nobody here.
constexpr auto kBudgetRecheck = std::chrono::milliseconds(5);

// Carries a curl error code and text although no libcurl transfer ran. The status stays unset
// here; callers that have seen a status line fill it in.
Response Failure(Stage stage, CURLcode code, std::string text) {
    Response r;
    r.failed = stage;
    r.error = MakeError(code);
    r.error_text = std::move(text);
    return r;
}

// What the socket holds now, without waiting, whatever the descriptor's mode
// (on io_uring it stays blocking, so that reads are one request each).
std::size_t ReadWaiting(tcp::socket& socket, std::string& buffer, boost::system::error_code& ec) {
    // Returns the bytes read and leaves ec alone on success. The buffer is never empty, so a
    // result of 0 means the peer closed its side, while an empty socket shows up as EAGAIN in
    // errno.
    const ssize_t n = ::recv(socket.native_handle(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n > 0) {
        return static_cast<std::size_t>(n);
    }
    ec = n == 0 ? boost::system::error_code(asio::error::eof)
                : boost::system::error_code(errno, boost::system::system_category());
    return 0;
}

std::string TooLarge(std::size_t max_body) { return "answer body larger than " + std::to_string(max_body) + " bytes"; }

}  // namespace

// Owned by exactly one place at a time: the host's idle list, a call's handed member, or the
// coroutine using it. Wherever it is, it counts once in Host::open.
struct DirectClient::Connection {
    explicit Connection(asio::io_context& ctx) : socket(ctx) {}
    tcp::socket socket;
    // Belongs to the connection because a read may stay pending here while other calls use the
    // loop's shared buffer.
    char first[kFirstRead];
    // Set by Release when the connection is parked, and meaningful only while it is idle.
    Clock::time_point idle_since;
};

struct DirectClient::Host {
    std::vector<std::unique_ptr<Connection>> idle;
    long open = 0;
    long calls = 0;                      // this loop's calls to the host now running
    std::shared_ptr<HostCount> process;  // with budgets: the calls all loops have in flight to the host
    // Served first come, first served. The pointers are not owning; a call that wakes removes
    // itself before it goes on.
    std::deque<Call*> waiters;
    std::vector<tcp::endpoint> endpoints;
    Clock::time_point resolved_at;
    bool literal = false;  // the URL names an address: nothing to resolve
};

// The state of one request, held by a shared_ptr in the coroutine that runs it. The timer and
// cancellation handlers hold weak pointers, so they neither prolong its life nor touch it once it
// is gone.
struct DirectClient::Call {
    explicit Call(asio::io_context& ctx) : deadline(ctx), wake(ctx) {}

    Request req;
    http1::Target target;
    Done done;
    asio::cancellation_slot slot;
    asio::steady_timer deadline;
    asio::steady_timer wake;  // while waiting for a connection to the host
    Clock::time_point started = Clock::now();
    bool timed_out = false;
    bool aborted = false;
    // Points to the connection while a connect, write or read may be pending on it and is null
    // otherwise, so Interrupt cannot disturb a connection that has moved on to another call.
    Connection* active = nullptr;
    std::unique_ptr<Connection> handed;  // passed on by a call done with it
    std::optional<tcp::resolver> resolver;
    std::string location_header;

    // Ends what the call waits for without closing the socket under it (the
    // io_uring loop keeps an operation cancelled by a close queued for the next
    // socket): cancel ends a pending connect, read or write, and the shutdown makes
    // the next read or write, if none was pending, end at once.
    void Interrupt() {
        boost::system::error_code ignored;
        if (active != nullptr) {
            active->socket.cancel(ignored);
            active->socket.shutdown(asio::socket_base::shutdown_both, ignored);
        }
        wake.cancel();
        if (resolver) {
            resolver->cancel();
        }
    }

    // Builds the answer for a call that Interrupt ended. The elapsed time runs from the creation
    // of the call, so waiting for a connection and resolving the name count towards it. A nonzero
    // status means the head had arrived, which puts a timeout in the body stage.
    Response Stopped(int status, std::size_t received) const {
        if (!timed_out) {
            Response r;
            r.failed = Stage::kTransport;
            r.error = asio::error::operation_aborted;
            r.error_text = r.error.message();
            return r;
        }
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
        Response r = Failure(status != 0 ? Stage::kBody : Stage::kTransport, CURLE_OPERATION_TIMEDOUT,
                             std::string(curl_easy_strerror(CURLE_OPERATION_TIMEDOUT)) +
                                 ": Operation timed out after " + std::to_string(ms) + " milliseconds with " +
                                 std::to_string(received) + " bytes received");
        r.status = status;
        return r;
    }
};

DirectClient::DirectClient(asio::io_context& ctx) : ctx_(ctx), read_buffer_(kReadChunk, '\0') {}

DirectClient::~DirectClient() { Shutdown(); }

std::shared_ptr<DirectClient::Call> DirectClient::Begin(Request req, http1::Target target,
                                                     asio::cancellation_slot slot) {
    auto call = std::make_shared<Call>(ctx_);
    call->req = std::move(req);
    call->target = std::move(target);
    call->slot = slot;
    std::weak_ptr<Call> weak = call;
    // A timeout of zero or less means no deadline.
    if (call->req.options.timeout.count() > 0) {
        call->deadline.expires_after(call->req.options.timeout);
        // Cancelling the timer in End also runs this handler, with an error code; the !ec test
        // keeps that from counting as a timeout.
        call->deadline.async_wait([weak](boost::system::error_code ec) {
            if (auto c = weak.lock(); c && !ec) {
                c->timed_out = true;
                c->Interrupt();
            }
        });
    }
    if (slot.is_connected()) {
        slot.assign([this, weak](asio::cancellation_type) {
            // A signal may come from anywhere; the call is only touched on its loop.
            asio::post(ctx_, [weak] {
                // A call that has already timed out stays a timeout when a cancellation comes in
                // afterwards.
                if (auto c = weak.lock(); c && !c->timed_out) {
                    c->aborted = true;
                    c->Interrupt();
                }
            });
        });
    }
    ++in_flight_;
    Sweep();
    return call;
}

// Settles a finished call's bookkeeping; gives the Location header of a redirect.
std::string DirectClient::End(Call& call, const Response& r) {
    // Begin and End must come in pairs, as they keep in_flight_ in step with the running calls.
    --in_flight_;
    call.deadline.cancel();
    if (call.slot.is_connected()) {
        // The handler in the slot holds a pointer to this client, so it must not stay there once
        // the call is finished.
        call.slot.clear();
    }
    if (r.ok() && r.status >= 300 && r.status < 400) {
        return std::move(call.location_header);
    }
    return {};
}

void DirectClient::Start(Request req, http1::Target target, asio::cancellation_slot slot, Done done) {
    auto call = Begin(std::move(req), std::move(target), slot);
    call->done.swap(done);  // Boost 1.81's move assignment of any_completion_handler recurses
    // Run takes the shared_ptr by value, so the coroutine frame keeps the call alive until the
    // exchange is over.
    asio::co_spawn(ctx_, Run(std::move(call)), asio::detached);
}

// Borrows the caller's request by moving it into the call and moves it back at the end, so req
// must not be used while this is suspended. No cancellation slot is passed, which leaves the
// deadline as the one thing that can interrupt the call.
asio::awaitable<Response> DirectClient::Perform(Request& req, http1::Target target, std::string& location) {
    auto call = Begin(std::move(req), std::move(target), {});
    Response r = co_await Exchange(*call);
    location = End(*call, r);
    req = std::move(call->req);
    co_return r;
}

// Runs between the calls' steps: a host entry a call still uses has a connection
// open or the call in its queue, so it is never the one erased.
void DirectClient::Sweep() {
    const auto now = Clock::now();
    if (now - swept_ < kSweepEvery) {
        return;
    }
    swept_ = now;
    boost::system::error_code ignored;
    for (auto it = hosts_.begin(); it != hosts_.end();) {
        Host& host = *it->second;
        std::erase_if(host.idle, [&](std::unique_ptr<Connection>& conn) {
            if (now - conn->idle_since < kMaxIdleAge) {
                return false;
            }
            conn->socket.close(ignored);
            --host.open;
            --idle_total_;
            return true;
        });
        it = host.open == 0 && host.calls == 0 && host.waiters.empty() ? hosts_.erase(it) : std::next(it);
    }
}

asio::awaitable<void> DirectClient::Run(std::shared_ptr<Call> call) {
    Response r = co_await Exchange(*call);
    std::string location = End(*call, r);
    // The handler is posted rather than called here, so it runs outside this coroutine and after
    // End has settled the count. The request goes back to the caller along with the response.
    asio::post(ctx_, [done = std::move(call->done), req = std::move(call->req), r = std::move(r),
                      location = std::move(location)]() mutable {
        std::move(done)(std::move(req), std::move(r), std::move(location));
    });
}

asio::awaitable<Response> DirectClient::Exchange(Call& call) {
    host_key_.assign(call.target.host).append(" ").append(call.target.port);
    auto& slot = hosts_[host_key_];
    if (!slot) {
        slot = std::make_unique<Host>();
        if (budgets_) {
            slot->process = budgets_->For(host_key_);
        }
    }
    Host& host = *slot;
    // The host entry is not swept while a call of it runs; with budgets, the call
    // counts in the process's calls in flight to the host until it ends.
    struct Running {
        Host& host;
        bool admitted = false;
        ~Running() {
            --host.calls;
            if (admitted) {
                GiveCall(*host.process);
            }
        }
    } running{host};
    ++host.calls;
    if (host.process) {
        if (!co_await Admit(call, *host.process)) {
            co_return call.Stopped(0, 0);
        }
        running.admitted = true;
    }
    const bool post = call.req.method == "POST";
    std::string head;
    http1::WriteHead(head, call.req.method, call.target, call.req.headers,
                     post ? std::optional<std::size_t>(call.req.body.size()) : std::nullopt);
    const std::array<asio::const_buffer, 2> whole_request = {
        asio::buffer(head), post ? asio::buffer(call.req.body) : asio::const_buffer()};
    for (int attempt = 0;; ++attempt) {
        std::unique_ptr<Connection> conn;
        bool reused = TakeIdle(host, conn);  // the common case, without a coroutine of its own
        if (!reused) {
            Response failure;
            const bool acquired = co_await Acquire(call, host, conn, reused, failure);
            if (!acquired) {
                co_return failure;
            }
        }
        call.active = conn.get();
        std::array<asio::const_buffer, 2> request = whole_request;
        httpserver::SendWhatFits(conn->socket, request);  // a bid request mostly fits whole
        boost::system::error_code write_error;
        if (asio::buffer_size(request) > 0) {
            std::tie(write_error, std::ignore) = co_await asio::async_write(conn->socket, request, kAwait);
        }
        boost::system::error_code read_error;
        http1::ResponseReader reader(call.req.options.max_body, call.req.method == "HEAD");
        while (!write_error && !read_error &&
               (reader.state() == http1::ResponseReader::State::kHead ||
                reader.state() == http1::ResponseReader::State::kBody)) {
            auto [ec, n] = co_await conn->socket.async_read_some(asio::buffer(conn->first), kAwait);
            reader.Feed(std::string_view(conn->first, n));
            // The rest, if any, through the loop's buffer, handed over before
            // anything else can run on the loop and read into it.
            while (!ec && n == kFirstRead && reader.state() != http1::ResponseReader::State::kDone &&
                   reader.state() != http1::ResponseReader::State::kFailed) {
                n = ReadWaiting(conn->socket, read_buffer_, ec);
                reader.Feed(std::string_view(read_buffer_.data(), n));
                n = n == read_buffer_.size() ? kFirstRead : 0;  // full: there may be more
            }
            if (ec == asio::error::would_block || ec == asio::error::try_again) {
                ec = {};
            }
            if (call.timed_out || call.aborted) {
                read_error = asio::error::operation_aborted;  // an end of stream here is our shutdown
            } else if (ec == asio::error::eof) {
                reader.Close();
            } else {
                read_error = ec;
            }
        }
        call.active = nullptr;
        // A failure after the status line: the answer's status and version stay.
        const auto failed = [&](Stage stage, CURLcode code, std::string text) {
            Response f = Failure(stage, code, std::move(text));
            f.status = reader.status();
            f.http_version = reader.version();
            return f;
        };
        if (reader.state() == http1::ResponseReader::State::kDone) {
            Release(host, std::move(conn), reader.keep_alive());
            Response r;
            r.status = reader.status();
            r.http_version = reader.version();
            call.location_header = reader.location();
            const std::string& coding = reader.content_encoding();
            if (coding.empty() || coding == "identity") {
                r.body = std::move(reader.body());
            } else if (coding == "gzip" || coding == "x-gzip" || coding == "deflate") {
                auto decoded = Inflate(reader.body(), call.req.options.max_body);
                if (!decoded) {
                    const bool large = decoded.error() == boost::system::errc::value_too_large;
                    co_return failed(Stage::kBody, large ? CURLE_WRITE_ERROR : CURLE_BAD_CONTENT_ENCODING,
                                     large ? TooLarge(call.req.options.max_body)
                                           : std::string(curl_easy_strerror(CURLE_BAD_CONTENT_ENCODING)) +
                                                 ": the " + coding + " data cannot be decoded");
                }
                r.body = std::move(*decoded);
            } else {
                co_return failed(Stage::kBody, CURLE_BAD_CONTENT_ENCODING,
                                 "Unrecognized content encoding type: " + coding);
            }
            co_return r;
        }
        Discard(host, std::move(conn));
        if (call.timed_out || call.aborted) {
            co_return call.Stopped(reader.status(), reader.received());
        }
        // A kept connection the server had closed before it saw the request, or
        // one with stray bytes of its previous answer waiting: not a status line.
        if (reused && attempt == 0 && reader.status() == 0) {
            continue;
        }
        const Stage stage = reader.status() != 0 ? Stage::kBody : Stage::kTransport;
        if (reader.state() == http1::ResponseReader::State::kFailed) {
            const CURLcode code = reader.error();
            const bool large = code == CURLE_FILESIZE_EXCEEDED || code == CURLE_WRITE_ERROR;
            co_return failed(stage, code,
                             large ? TooLarge(call.req.options.max_body)
                                   : std::string(curl_easy_strerror(code)) + ": " + reader.error_text());
        }
        const CURLcode code = write_error ? CURLE_SEND_ERROR : CURLE_RECV_ERROR;
        co_return failed(stage, code,
                         std::string(curl_easy_strerror(code)) + ": " +
                             (write_error ? write_error : read_error).message());
    }
}

asio::awaitable<bool> DirectClient::Admit(Call& call, HostCount& count) {
    while (!TakeCall(count, budgets_->cap())) {
        call.wake.expires_after(kBudgetRecheck);
        co_await call.wake.async_wait(kAwait);
        if (call.timed_out || call.aborted) {
            co_return false;
        }
    }
    co_return true;
}

// Obtains a connection in one of three ways: a kept one, a new one while the host is below its
// limit, or one handed over after queueing. Returns true with conn and reused set, or false with
// failure filled in and nothing left counted in host.open for this call.
asio::awaitable<bool> DirectClient::Acquire(Call& call, Host& host, std::unique_ptr<Connection>& conn,
                                            bool& reused, Response& failure) {
    for (;;) {
        if (TakeIdle(host, conn)) {
            reused = true;
            co_return true;
        }
        if (host.open < max_host_connections_) {
            // The place is taken before anything suspends; otherwise several calls could pass the
            // test together and exceed the limit.
            ++host.open;
            break;
        }
        host.waiters.push_back(&call);
        // The timer never expires by itself. Cancelling it is the wake-up signal, sent by Release,
        // WakeOne or Interrupt.
        call.wake.expires_at(Clock::time_point::max());
        co_await call.wake.async_wait(kAwait);
        // An interrupted call is still in the queue and must leave it before its pointer dangles.
        // After Release or WakeOne it is already out, and this finds nothing.
        std::erase(host.waiters, &call);
        if (call.timed_out || call.aborted) {
            // A connection may have been handed over just as the call was interrupted. It must be
            // passed on, or its place under the limit would be lost.
            if (call.handed) {
                Release(host, std::move(call.handed), true);  // to the next in line
            }
            failure = call.Stopped(0, 0);
            co_return false;
        }
        // Without a handed connection the wake-up means that a place came free. The loop then
        // tries again from the top, as another call may have taken it first.
        if (call.handed) {
            conn = std::move(call.handed);
            reused = true;
            co_return true;
        }
    }
    // Created before resolving so that the failure paths below can give it to Discard, which also
    // returns the place counted above.
    conn = std::make_unique<Connection>(ctx_);
    // Taken before the lookup, so the cached addresses age from when it was started, not from when
    // it finished.
    const auto now = Clock::now();
    boost::system::error_code ec;
    const auto stale = [&] {
        return !host.literal && (host.endpoints.empty() || Clock::now() - host.resolved_at > kResolvedFor);
    };
    if (stale()) {
        // stoul throws on text that does not begin with a number, so the target must carry a
        // numeric port, not a service name.
        const auto port = static_cast<unsigned short>(std::stoul(call.target.port));
        // A host written as an address needs no lookup and never goes stale. For a name, ec holds
        // the parse error until the result of the lookup replaces it.
        const auto address = asio::ip::make_address(call.target.host, ec);
        if (!ec) {
            host.endpoints.assign(1, tcp::endpoint(address, port));
            host.literal = true;
        } else {
            call.resolver.emplace(ctx_);
            auto [resolve_error, results] =
                co_await call.resolver->async_resolve(call.target.host, call.target.port, kAwait);
            call.resolver.reset();
            ec = resolve_error;
            if (!ec) {
                host.endpoints.clear();
                for (const auto& entry : results) {
                    host.endpoints.push_back(entry.endpoint());
                }
                host.resolved_at = now;
            }
        }
    }
    if (!ec && !call.timed_out && !call.aborted) {
        // Only the addresses the destination policy allows are tried; when it
        // allows none, nothing is connected to.
        const std::vector<tcp::endpoint> allowed = Allowed(call, host.endpoints, failure);
        if (allowed.empty()) {
            Discard(host, std::move(conn));
            co_return false;
        }
        call.active = conn.get();
        auto [connect_error, endpoint] = co_await asio::async_connect(conn->socket, allowed, kAwait);
        call.active = nullptr;
        ec = connect_error;
        if (!ec) {
            conn->socket.set_option(tcp::no_delay(true), ec);
            reused = false;
            co_return true;
        }
    }
    Discard(host, std::move(conn));
    if (call.timed_out || call.aborted) {
        // Tested first, because an interrupted lookup or connect also leaves an error in ec that
        // would otherwise be reported as the cause.
        failure = call.Stopped(0, 0);
    } else if (stale()) {
        failure = Failure(Stage::kTransport, CURLE_COULDNT_RESOLVE_HOST,
                          std::string(curl_easy_strerror(CURLE_COULDNT_RESOLVE_HOST)) +
                              ": Could not resolve host: " + call.target.host);
    } else {
        failure = Failure(Stage::kTransport, CURLE_COULDNT_CONNECT,
                          std::string(curl_easy_strerror(CURLE_COULDNT_CONNECT)) + ": Failed to connect to " +
                              call.target.host + " port " + call.target.port + ": " + ec.message());
    }
    co_return false;
}

std::vector<tcp::endpoint> DirectClient::Allowed(const Call& call, const std::vector<tcp::endpoint>& endpoints,
                                                Response& failure) {
    const DestinationPolicy& policy = CurrentDestinationPolicy();
    std::vector<tcp::endpoint> allowed;
    allowed.reserve(endpoints.size());
    Refusal first = Refusal::kNone;
    tcp::endpoint refused;
    for (const tcp::endpoint& e : endpoints) {
        const Refusal verdict = policy.Check(call.target.host, e.address(), e.port());
        if (verdict == Refusal::kNone) {
            allowed.push_back(e);
        } else if (first == Refusal::kNone) {
            first = verdict;
            refused = e;
        }
    }
    if (allowed.empty()) {
        failure = Failure(Stage::kTransport, CURLE_COULDNT_CONNECT,
                          std::string(curl_easy_strerror(CURLE_COULDNT_CONNECT)) + ": Failed to connect to " +
                              call.target.host + " port " + call.target.port + ": destination refused");
        failure.refused = first;
        failure.refused_destination = DestinationText(refused.address(), refused.port());
    }
    return allowed;
}

// Takes the host's most recently kept connection still young enough to reuse;
// older ones found on the way are closed.
bool DirectClient::TakeIdle(Host& host, std::unique_ptr<Connection>& conn) {
    while (!host.idle.empty()) {
        // Release appends at the back, so this takes the newest. If that one is too old, the ones
        // before it are older still, and the loop closes them in turn.
        conn = std::move(host.idle.back());
        host.idle.pop_back();
        --idle_total_;
        if (Clock::now() - conn->idle_since < kMaxIdleAge) {
            return true;
        }
        Discard(host, std::move(conn));
    }
    return false;
}

// Passes on a connection whose answer was read in full. A waiting call comes before the idle list,
// and host.open stays the same when the connection changes hands.
void DirectClient::Release(Host& host, std::unique_ptr<Connection> conn, bool keep_alive) {
    if (!keep_alive || shut_down_) {
        Discard(host, std::move(conn));
        return;
    }
    if (!host.waiters.empty()) {
        Call* next = host.waiters.front();
        host.waiters.pop_front();
        next->handed = std::move(conn);
        // Cancelling only queues the waiter's resumption, so the waiter does not run inside this
        // function.
        next->wake.cancel();
        return;
    }
    // This limit spans all hosts, unlike the one on open connections, which is per host.
    if (idle_total_ >= max_idle_connections_) {
        Discard(host, std::move(conn));
        return;
    }
    conn->idle_since = Clock::now();
    host.idle.push_back(std::move(conn));
    ++idle_total_;
}

// Expects a connection that is still counted in host.open, including one that was never connected.
void DirectClient::Discard(Host& host, std::unique_ptr<Connection> conn) {
    boost::system::error_code ignored;
    conn->socket.close(ignored);
    --host.open;
    WakeOne(host);  // a waiting call may open a connection in its place
}

// Hands nothing over: the woken call finds handed empty and competes for the free place in
// Acquire.
void DirectClient::WakeOne(Host& host) {
    if (!host.waiters.empty()) {
        Call* next = host.waiters.front();
        host.waiters.pop_front();
        next->wake.cancel();
    }
}

// Closes the idle connections and can be called more than once. Calls in progress are not
// interrupted; with shut_down_ set, Release closes their connections instead of keeping them.
void DirectClient::Shutdown() {
    if (shut_down_) {
        return;
    }
    shut_down_ = true;
    boost::system::error_code ignored;
    for (auto& [key, host] : hosts_) {
        for (auto& conn : host->idle) {
            conn->socket.close(ignored);
        }
        host->open -= static_cast<long>(host->idle.size());
        host->idle.clear();
    }
    idle_total_ = 0;
}

}  // namespace curl
