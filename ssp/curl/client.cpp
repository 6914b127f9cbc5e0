#include "ssp/curl/client.h"

#include <curl/curl.h>
#include <netinet/in.h>
#include <unistd.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_state.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "ssp/curl/curl_error.h"
#include "ssp/curl/destination_policy.h"
#include "ssp/curl/direct_client.h"
#include "ssp/curl/http1.h"
#include "ssp/curl/url_check.h"
#include "ssp/logger/logger.h"

namespace curl {

boost::asio::io_context::id Client::id;

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr char kWebProtocols[] = "http,https";
// Larger buffers are handed back to the allocator when a transfer ends, so a
// few big answers don't pin memory in the idle handles.
constexpr std::size_t kKeepCapacity = 64 * 1024;

void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl looks up the proxy variables of the environment for every transfer,
// which costs more than the rest of setting a transfer up. When none of those it
// reads is set when the client starts, the same outcome (a direct connection) is
// asked for outright.
bool ProxyFromEnvironment() {
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        if (std::getenv(name) != nullptr) {
            return true;
        }
    }
    return false;
}

void ReleaseBuffer(std::string& s) {
    if (s.capacity() > kKeepCapacity) {
        std::string().swap(s);
    } else {
        s.clear();
    }
}

// One easy handle with the state of the transfer it carries; reused across calls.
struct Transfer {
    CURL* easy = nullptr;
    char errbuf[CURL_ERROR_SIZE] = {};
    curl_slist* headers = nullptr;
    std::string post_body;
    std::string body;
    std::size_t max_body = kDefaultMaxBody;
    bool too_large = false;
    bool custom_ca = false;  // set back to the system roots when recycled
    bool active = false;
    std::uint64_t serial = 0;  // tells a stale cancellation from the current call
    Client::Impl* owner = nullptr;
    // Set while every address since the last allowed one was refused: the first
    // of those refusals.
    Refusal refused = Refusal::kNone;
    std::string refused_destination;
    asio::any_completion_handler<void(Response)> handler;
};

// The host of the URL a handle is connecting for now (after redirects).
std::string CurrentHost(CURL* easy) {
    char* url = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
    std::string host;
    CURLU* u = curl_url();
    char* part = nullptr;
    if (u != nullptr && url != nullptr && curl_url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &part, 0) == CURLUE_OK) {
        host = part;
    }
    curl_free(part);
    curl_url_cleanup(u);
    return host;
}

// The policy's verdict on the address libcurl is about to connect to.
Refusal CheckDestination(CURL* easy, const curl_sockaddr* addr, std::string& destination) {
    asio::ip::address address;
    std::uint16_t port = 0;
    if (addr->family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&addr->addr);
        address = asio::ip::address_v4(ntohl(in->sin_addr.s_addr));
        port = ntohs(in->sin_port);
    } else {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr->addr);
        asio::ip::address_v6::bytes_type bytes;
        std::memcpy(bytes.data(), &in6->sin6_addr, bytes.size());
        address = asio::ip::address_v6(bytes, in6->sin6_scope_id);
        port = ntohs(in6->sin6_port);
    }
    const DestinationPolicy& policy = CurrentDestinationPolicy();
    const Refusal verdict = policy.Check(policy.NeedsHostName() ? CurrentHost(easy) : std::string(), address, port);
    if (verdict != Refusal::kNone) {
        destination = DestinationText(address, port);
    }
    return verdict;
}

// One descriptor libcurl asked us to watch. Sockets libcurl connects are opened
// here (`socket`); descriptors it opened itself, such as the resolver's socket
// pair, are watched through a private duplicate (`foreign`).
struct Watch {
    std::optional<tcp::socket> socket;
    std::optional<asio::posix::stream_descriptor> foreign;
    int want = 0;  // CURL_POLL_* bits libcurl currently wants
    bool reading = false;
    bool writing = false;
    bool closed = false;

    template <class Handler>
    void Wait(bool read, Handler&& h) {
        if (socket) {
            socket->async_wait(read ? tcp::socket::wait_read : tcp::socket::wait_write,
                               std::forward<Handler>(h));
        } else {
            foreign->async_wait(
                read ? asio::posix::stream_descriptor::wait_read : asio::posix::stream_descriptor::wait_write,
                std::forward<Handler>(h));
        }
    }

    // A wait still pending is cancelled and the descriptor closed once it has
    // returned: closed under a pending operation, the io_uring loop would keep that
    // operation queued for the next descriptor to take the same slot.
    void Close() {
        closed = true;
        want = 0;
        boost::system::error_code ignored;
        if (reading || writing) {
            if (socket) {
                socket->cancel(ignored);
            }
            if (foreign) {
                foreign->cancel(ignored);
            }
            return;
        }
        CloseNow();
    }

    void CloseNow() {
        boost::system::error_code ignored;
        if (socket) {
            socket->close(ignored);
        }
        if (foreign) {
            foreign->close(ignored);
        }
    }
};

}  // namespace

struct Client::Impl {
    explicit Impl(asio::io_context& c)
        : ctx(c), timer(c), proxy_from_environment(ProxyFromEnvironment()), direct(c) {}

    asio::io_context& ctx;
    CURLM* multi = nullptr;
    asio::steady_timer timer;
    bool timeout_posted = false;
    bool shut_down = false;
    const bool proxy_from_environment;
    std::uint64_t next_serial = 0;
    std::size_t in_flight = 0;
    std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches;
    std::vector<std::unique_ptr<Transfer>> transfers;  // owns every handle
    std::vector<Transfer*> idle;
    // Plain-HTTP calls without a proxy bypass libcurl.
    DirectClient direct;
    static constexpr std::size_t kTargetsKept = 32;
    std::vector<std::pair<std::string, http1::Target>> targets;
    std::size_t next_target_slot = 0;

    // --- libcurl callbacks -------------------------------------------------

    static int OnSocket(CURL*, curl_socket_t fd, int what, void* userp, void*) {
        auto* self = static_cast<Impl*>(userp);
        auto it = self->watches.find(fd);
        if (what == CURL_POLL_REMOVE) {
            // REMOVE is not close: an idle keep-alive socket comes back later.
            if (it != self->watches.end()) {
                it->second->want = 0;
                if (it->second->foreign) {
                    it->second->Close();
                    self->watches.erase(it);
                }
            }
            return 0;
        }
        std::shared_ptr<Watch> w;
        if (it == self->watches.end()) {
            const int copy = ::dup(fd);
            if (copy < 0) {
                SSP_LOG("curl: cannot watch descriptor", static_cast<int>(fd));
                return 0;
            }
            w = std::make_shared<Watch>();
            w->foreign.emplace(self->ctx, copy);
            self->watches.emplace(fd, w);
        } else {
            w = it->second;
        }
        w->want = what;
        self->Arm(w, fd);
        return 0;
    }

    static int OnTimer(CURLM*, long timeout_ms, void* userp) {
        auto* self = static_cast<Impl*>(userp);
        if (timeout_ms < 0) {
            self->timer.cancel();
            return 0;
        }
        if (timeout_ms == 0) {
            // libcurl may not be called from here; one posted action serves every
            // "as soon as possible" request made before it runs.
            if (!self->timeout_posted) {
                self->timeout_posted = true;
                asio::post(self->ctx, [self] {
                    self->timeout_posted = false;
                    self->OnTimeout();
                });
            }
            return 0;
        }
        self->timer.expires_after(std::chrono::milliseconds(timeout_ms));
        self->timer.async_wait([self](const boost::system::error_code& ec) {
            if (!ec) {
                self->OnTimeout();
            }
        });
        return 0;
    }

    // Every connection libcurl makes, after name resolution and after each
    // redirect, passes here first: a refused address is never connected to.
    static curl_socket_t OnOpenSocket(void* clientp, curlsocktype purpose, curl_sockaddr* addr) {
        auto* t = static_cast<Transfer*>(clientp);
        Impl* self = t->owner;
        if (purpose != CURLSOCKTYPE_IPCXN || addr->socktype != SOCK_STREAM ||
            (addr->family != AF_INET && addr->family != AF_INET6)) {
            return CURL_SOCKET_BAD;
        }
        std::string destination;
        if (const Refusal verdict = CheckDestination(t->easy, addr, destination); verdict != Refusal::kNone) {
            if (t->refused == Refusal::kNone) {
                t->refused = verdict;
                t->refused_destination = std::move(destination);
            }
            return CURL_SOCKET_BAD;
        }
        // An address allowed after refused ones: a failure now is not the policy's.
        t->refused = Refusal::kNone;
        tcp::socket sock(self->ctx);
        boost::system::error_code ec;
        sock.open(addr->family == AF_INET ? tcp::v4() : tcp::v6(), ec);
        if (ec) {
            return CURL_SOCKET_BAD;
        }
        const curl_socket_t fd = sock.native_handle();
        if (auto it = self->watches.find(fd); it != self->watches.end()) {
            // A descriptor number we still knew was closed behind our back.
            it->second->Close();
            self->watches.erase(it);
        }
        auto w = std::make_shared<Watch>();
        w->socket.emplace(std::move(sock));
        self->watches.emplace(fd, std::move(w));
        return fd;
    }

    static int OnCloseSocket(void* clientp, curl_socket_t fd) {
        auto* self = static_cast<Impl*>(clientp);
        auto it = self->watches.find(fd);
        if (it != self->watches.end() && it->second->socket) {
            it->second->Close();
            self->watches.erase(it);
            return 0;
        }
        return ::close(fd);
    }

    static std::size_t OnWrite(char* data, std::size_t size, std::size_t count, void* userp) {
        auto* t = static_cast<Transfer*>(userp);
        const std::size_t n = size * count;
        if (t->body.size() + n > t->max_body) {
            t->too_large = true;
            return CURL_WRITEFUNC_ERROR;
        }
        t->body.append(data, n);
        return n;
    }

    // --- event loop side ---------------------------------------------------

    void Arm(const std::shared_ptr<Watch>& w, curl_socket_t fd) {
        if ((w->want & CURL_POLL_IN) && !w->reading) {
            w->reading = true;
            w->Wait(true, [this, w, fd](const boost::system::error_code& ec) { OnReady(w, fd, true, ec); });
        }
        if ((w->want & CURL_POLL_OUT) && !w->writing) {
            w->writing = true;
            w->Wait(false, [this, w, fd](const boost::system::error_code& ec) { OnReady(w, fd, false, ec); });
        }
    }

    void OnReady(const std::shared_ptr<Watch>& w, curl_socket_t fd, bool read,
                 const boost::system::error_code& ec) {
        (read ? w->reading : w->writing) = false;
        if (w->closed) {
            if (!w->reading && !w->writing) {
                w->CloseNow();
            }
            return;
        }
        if (shut_down || ec == asio::error::operation_aborted) {
            return;
        }
        if (!(w->want & (read ? CURL_POLL_IN : CURL_POLL_OUT))) {
            return;  // readiness nobody asked for any more, e.g. an idle pooled socket
        }
        int flags = read ? CURL_CSELECT_IN : CURL_CSELECT_OUT;
        if (ec) {
            flags |= CURL_CSELECT_ERR;
        }
        int running = 0;
        curl_multi_socket_action(multi, fd, flags, &running);
        Drain();
        if (!w->closed) {
            Arm(w, fd);
        }
    }

    void OnTimeout() {
        if (shut_down) {
            return;
        }
        int running = 0;
        curl_multi_socket_action(multi, CURL_SOCKET_TIMEOUT, 0, &running);
        Drain();
    }

    void Drain() {
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg != CURLMSG_DONE) {
                continue;
            }
            const CURLcode rc = msg->data.result;  // msg dies with the removal below
            char* priv = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &priv);
            Finish(reinterpret_cast<Transfer*>(priv), rc);
        }
    }

    void Finish(Transfer* t, CURLcode rc) {
        curl_multi_remove_handle(multi, t->easy);
        --in_flight;
        Response r;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &r.status);
        long version = 0;
        curl_easy_getinfo(t->easy, CURLINFO_HTTP_VERSION, &version);
        r.http_version = version == CURL_HTTP_VERSION_2_0   ? "HTTP/2"
                         : version == CURL_HTTP_VERSION_1_0 ? "HTTP/1.0"
                         : version == CURL_HTTP_VERSION_1_1 ? "HTTP/1.1"
                                                            : "";
        if (rc == CURLE_OK) {
            r.body = std::move(t->body);
        } else if (t->too_large || rc == CURLE_FILESIZE_EXCEEDED) {
            r.failed = Stage::kBody;
            r.error = MakeError(rc);
            r.error_text = "answer body larger than " + std::to_string(t->max_body) + " bytes";
        } else {
            if (t->refused != Refusal::kNone) {
                // A refused redirect target never answered, whatever came before:
                // the call ends as one that got no response.
                r.status = 0;
                r.http_version = {};
            }
            r.failed = r.status != 0 ? Stage::kBody : Stage::kTransport;
            r.error = MakeError(rc);
            r.error_text = t->errbuf[0] != '\0' ? std::string(curl_easy_strerror(rc)) + ": " + t->errbuf
                                                : std::string(curl_easy_strerror(rc));
            r.refused = t->refused;
            r.refused_destination = std::move(t->refused_destination);
        }
        Complete(t, std::move(r));
    }

    void Cancel(Transfer* t, std::uint64_t serial) {
        if (shut_down || !t->active || t->serial != serial) {
            return;
        }
        curl_multi_remove_handle(multi, t->easy);
        --in_flight;
        Response r;
        r.failed = Stage::kTransport;
        r.error = asio::error::operation_aborted;
        r.error_text = r.error.message();
        Complete(t, std::move(r));
    }

    // Hands the outcome to the caller (posted, never inline) and recycles the handle.
    void Complete(Transfer* t, Response r) {
        auto handler = std::move(t->handler);
        handler.get_cancellation_slot().clear();
        Recycle(t);
        auto ex = asio::get_associated_executor(handler, ctx.get_executor());
        asio::post(ctx, asio::bind_executor(ex, [h = std::move(handler), r = std::move(r)]() mutable {
                       std::move(h)(std::move(r));
                   }));
    }

    Transfer* Acquire() {
        if (!idle.empty()) {
            Transfer* t = idle.back();
            idle.pop_back();
            return t;
        }
        auto t = std::make_unique<Transfer>();
        t->easy = curl_easy_init();
        if (t->easy == nullptr) {
            return nullptr;
        }
        ConfigureOnce(t.get());
        transfers.push_back(std::move(t));
        return transfers.back().get();
    }

    void Recycle(Transfer* t) {
        t->active = false;
        if (t->custom_ca) {
            // Only a reset brings back libcurl's built-in trust store.
            curl_easy_reset(t->easy);
            ConfigureOnce(t);
            t->custom_ca = false;
        }
        curl_easy_setopt(t->easy, CURLOPT_HTTPHEADER, nullptr);
        curl_slist_free_all(t->headers);
        t->headers = nullptr;
        ReleaseBuffer(t->post_body);
        ReleaseBuffer(t->body);
        t->too_large = false;
        idle.push_back(t);
    }

    // Options every transfer shares, set once per easy handle.
    void ConfigureOnce(Transfer* t) {
        CURL* e = t->easy;
        curl_easy_setopt(e, CURLOPT_PRIVATE, t);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->errbuf);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, kWebProtocols);
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, kWebProtocols);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::OnWrite);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, t);
        t->owner = this;
        curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &Impl::OnOpenSocket);
        curl_easy_setopt(e, CURLOPT_OPENSOCKETDATA, t);
        curl_easy_setopt(e, CURLOPT_CLOSESOCKETFUNCTION, &Impl::OnCloseSocket);
        curl_easy_setopt(e, CURLOPT_CLOSESOCKETDATA, this);
        curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");  // every coding libcurl decodes
        curl_easy_setopt(e, CURLOPT_PIPEWAIT, 1L);
        if (!proxy_from_environment) {
            curl_easy_setopt(e, CURLOPT_PROXY, "");    // no proxy
            curl_easy_setopt(e, CURLOPT_NOPROXY, "");  // and no "no_proxy" lookup either
        }
    }

    // Options of this call. Each is set on every call, so nothing of the handle's
    // previous call carries over (curl_easy_reset would also work but costs more
    // than the transfer's own bookkeeping).
    // `redirects_left` (for a call whose first redirect was already taken)
    // follows redirects even when none is left, so that one more fails as it
    // would have in a single transfer.
    void Configure(Transfer* t, Request& req, std::optional<long> redirects_left) {
        CURL* e = t->easy;
        const Options& o = req.options;
        const bool follow = redirects_left.has_value() || o.max_redirects > 0;
        const long max_redirects = redirects_left ? *redirects_left : (follow ? o.max_redirects : -1L);
        t->errbuf[0] = '\0';
        t->max_body = o.max_body;
        t->refused = Refusal::kNone;
        t->refused_destination.clear();
        curl_easy_setopt(e, CURLOPT_URL, req.url.c_str());
        curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(o.max_body));
        curl_easy_setopt(e, CURLOPT_TIMEOUT_MS,
                         o.timeout.count() > 0 ? static_cast<long>(o.timeout.count()) : 0L);
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                         o.connect_timeout.count() > 0 ? static_cast<long>(o.connect_timeout.count()) : 0L);
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, follow ? 1L : 0L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, max_redirects);
        for (const auto& h : req.headers) {
            t->headers = curl_slist_append(t->headers, h.c_str());
        }
        if (req.method == "POST") {
            t->post_body = std::move(req.body);
            curl_easy_setopt(e, CURLOPT_POST, 1L);
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, t->post_body.data());
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t->post_body.size()));
            // Without this libcurl waits for "100 Continue" on large bodies.
            t->headers = curl_slist_append(t->headers, "Expect:");
        } else {
            curl_easy_setopt(e, CURLOPT_POSTFIELDS, nullptr);  // no pointer into a released body
            curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
        }
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
        if (!o.ca_file.empty()) {
            curl_easy_setopt(e, CURLOPT_CAINFO, std::string(o.ca_file).c_str());  // libcurl copies it
            t->custom_ca = true;
        }
    }

    void FailAtOnce(asio::any_completion_handler<void(Response)> handler, Stage stage,
                    boost::system::error_code ec, std::string text) {
        Response r;
        r.failed = stage;
        r.error = ec;
        r.error_text = std::move(text);
        auto ex = asio::get_associated_executor(handler, ctx.get_executor());
        asio::post(ctx, asio::bind_executor(ex, [h = std::move(handler), r = std::move(r)]() mutable {
                       std::move(h)(std::move(r));
                   }));
    }

    void Start(Request req, asio::any_completion_handler<void(Response)> handler) {
        if (shut_down) {
            return;  // the loop is going away; the handler is dropped with it
        }
        std::string url_error;
        switch (CheckUrl(req.url, url_error)) {
            case UrlVerdict::kNoScheme:
                FailAtOnce(std::move(handler), Stage::kTransport, MakeError(CURLE_UNSUPPORTED_PROTOCOL),
                           std::move(url_error));
                return;
            case UrlVerdict::kMalformed:
                FailAtOnce(std::move(handler), Stage::kBuild, MakeError(CURLUE_MALFORMED_INPUT),
                           std::move(url_error));
                return;
            case UrlVerdict::kUsable:
                break;
        }
        if (auto target = DirectTargetOf(req)) {
            StartDirect(std::move(req), std::move(*target), std::move(handler));
            return;
        }
        StartTransfer(std::move(req), std::move(handler), std::nullopt);
    }

    // Where a call goes when it can bypass libcurl: a usable plain-HTTP URL, no
    // proxy, no private trust store.
    std::optional<http1::Target> DirectTargetOf(const Request& req) {
        if (proxy_from_environment || !req.options.ca_file.empty() ||
            (req.method != "GET" && req.method != "POST")) {
            return std::nullopt;
        }
        // A loop calls the same few bidder URLs over and over: their targets are
        // kept instead of parsed at every call.
        for (const auto& [url, target] : targets) {
            if (url == req.url) {
                return target;
            }
        }
        auto target = http1::DirectTarget(req.url);
        if (target) {
            if (targets.size() < kTargetsKept) {
                targets.emplace_back(req.url, *target);
            } else {
                targets[next_target_slot] = {req.url, *target};
                next_target_slot = (next_target_slot + 1) % kTargetsKept;
            }
        }
        return target;
    }

    static bool IsRedirect(const Response& r, const std::string& location, const Request& req) {
        const bool redirect =
            r.status == 301 || r.status == 302 || r.status == 303 || r.status == 307 || r.status == 308;
        return redirect && !location.empty() && req.options.max_redirects > 0;
    }

    void StartDirect(Request req, http1::Target target, asio::any_completion_handler<void(Response)> handler) {
        auto slot = handler.get_cancellation_slot();
        const auto started = std::chrono::steady_clock::now();
        direct.Start(std::move(req), std::move(target), slot,
                     [this, h = std::move(handler), started](Request req, Response r, std::string location) mutable {
                         if (shut_down) {
                             return;
                         }
                         if (IsRedirect(r, location, req)) {
                             FollowRedirect(std::move(req), std::move(r), location, started, std::move(h));
                             return;
                         }
                         Deliver(std::move(h), std::move(r));
                     });
    }

    // The rest of a redirected direct call goes to libcurl, which follows what
    // further redirects come with its own policy: 301, 302 and 303 turn a POST
    // into a GET; 307 and 308 repeat it.
    void FollowRedirect(Request req, Response r, const std::string& location,
                        std::chrono::steady_clock::time_point started,
                        asio::any_completion_handler<void(Response)> handler) {
        std::string next = ResolveAgainst(req.url, location);
        if (next.empty()) {
            Deliver(std::move(handler), std::move(r));  // a target libcurl could not follow either
            return;
        }
        if (req.method == "POST" && r.status <= 303) {
            req.method = "GET";
            req.body.clear();
        }
        req.url = std::move(next);
        if (req.options.timeout.count() > 0) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - started);
            if (spent >= req.options.timeout) {
                r.failed = Stage::kBody;
                r.error = MakeError(CURLE_OPERATION_TIMEDOUT);
                r.error_text = curl_easy_strerror(CURLE_OPERATION_TIMEDOUT);
                r.body.clear();
                Deliver(std::move(handler), std::move(r));
                return;
            }
            req.options.timeout -= spent;
        }
        const long left = req.options.max_redirects - 1;
        StartTransfer(std::move(req), std::move(handler), left);
    }

    static std::string ResolveAgainst(const std::string& base, const std::string& location) {
        CURLU* u = curl_url();
        std::string out;
        char* full = nullptr;
        if (u != nullptr && curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
            curl_url_set(u, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) {
            out = full;
        }
        curl_free(full);
        curl_url_cleanup(u);
        return out;
    }

    // Hands a direct call's outcome to the caller, on the caller's executor.
    void Deliver(asio::any_completion_handler<void(Response)> handler, Response r) {
        handler.get_cancellation_slot().clear();
        auto ex = asio::get_associated_executor(handler, ctx.get_executor());
        asio::dispatch(ex, [h = std::move(handler), r = std::move(r)]() mutable { std::move(h)(std::move(r)); });
    }

    void StartTransfer(Request req, asio::any_completion_handler<void(Response)> handler,
                       std::optional<long> redirects_left) {
        Transfer* t = Acquire();
        if (t == nullptr) {
            FailAtOnce(std::move(handler), Stage::kTransport, MakeError(CURLE_OUT_OF_MEMORY),
                       curl_easy_strerror(CURLE_OUT_OF_MEMORY));
            return;
        }
        Configure(t, req, redirects_left);
        t->active = true;
        t->serial = ++next_serial;
        // Boost 1.81's move assignment of any_completion_handler recurses; swap instead.
        t->handler.swap(handler);
        auto slot = t->handler.get_cancellation_slot();
        if (slot.is_connected()) {
            slot.assign([this, t, serial = t->serial](asio::cancellation_type) {
                // Cancellation may be emitted from anywhere; libcurl is only
                // touched from the loop, outside its own callbacks.
                asio::post(ctx, [this, t, serial] { Cancel(t, serial); });
            });
        }
        const CURLMcode mc = curl_multi_add_handle(multi, t->easy);
        if (mc != CURLM_OK) {
            auto h = std::move(t->handler);
            h.get_cancellation_slot().clear();
            Recycle(t);
            FailAtOnce(std::move(h), Stage::kTransport, MakeError(CURLE_FAILED_INIT),
                       curl_multi_strerror(mc));
            return;
        }
        ++in_flight;
    }

    void Shutdown() {
        if (shut_down) {
            return;
        }
        shut_down = true;
        for (auto& t : transfers) {
            if (t->active) {
                curl_multi_remove_handle(multi, t->easy);
                t->handler = nullptr;  // outstanding calls are dropped with the loop
                t->active = false;
            }
        }
        // Closes the pooled connections through the close callback.
        curl_multi_cleanup(multi);
        multi = nullptr;
        direct.Shutdown();
        for (auto& t : transfers) {
            curl_slist_free_all(t->headers);
            t->headers = nullptr;
            curl_easy_cleanup(t->easy);
        }
        transfers.clear();
        idle.clear();
        for (auto& [fd, w] : watches) {
            w->Close();
        }
        watches.clear();
        timer.cancel();
        in_flight = 0;
    }
};

namespace {

// Read once per loop, when its client is made; written at start-up.
std::mutex& DefaultLimitsMutex() {
    static std::mutex mutex;
    return mutex;
}

ClientLimits& DefaultLimitsStorage() {
    static ClientLimits limits;
    return limits;
}

ClientLimits DefaultLimits() {
    std::lock_guard lock(DefaultLimitsMutex());
    return DefaultLimitsStorage();
}

}  // namespace

Client::Client(asio::io_context& ctx) : asio::io_context::service(ctx), impl_(std::make_unique<Impl>(ctx)) {
    GlobalInit();
    impl_->multi = curl_multi_init();
    if (impl_->multi == nullptr) {
        throw std::runtime_error("curl_multi_init failed");
    }
    curl_multi_setopt(impl_->multi, CURLMOPT_SOCKETFUNCTION, &Impl::OnSocket);
    curl_multi_setopt(impl_->multi, CURLMOPT_SOCKETDATA, impl_.get());
    curl_multi_setopt(impl_->multi, CURLMOPT_TIMERFUNCTION, &Impl::OnTimer);
    curl_multi_setopt(impl_->multi, CURLMOPT_TIMERDATA, impl_.get());
    SetLimits(DefaultLimits());
}

Client::~Client() { impl_->Shutdown(); }

void Client::shutdown() { impl_->Shutdown(); }

ClientLimits ShareOfProcessLimit(long max_host_connections, std::size_t loops) {
    ClientLimits limits;
    const long n = static_cast<long>(std::max<std::size_t>(loops, 1));
    limits.max_host_connections = std::max(1L, (max_host_connections + n - 1) / n);
    return limits;
}

void SetDefaultLimits(const ClientLimits& limits) {
    std::lock_guard lock(DefaultLimitsMutex());
    DefaultLimitsStorage() = limits;
}

void Client::SetLimits(const ClientLimits& limits) {
    if (impl_->multi == nullptr) {
        return;
    }
    // Without a per-host cap libcurl 7.88 opens a new HTTP/2 connection for most
    // transfers once the first one is busy; with HTTP/1.1 the cap is the parallelism.
    curl_multi_setopt(impl_->multi, CURLMOPT_MAX_HOST_CONNECTIONS, limits.max_host_connections);
    curl_multi_setopt(impl_->multi, CURLMOPT_MAXCONNECTS, limits.max_idle_connections);
    impl_->direct.SetProcessBudgets(limits.process_budgets);
    impl_->direct.SetMaxHostConnections(limits.process_budgets ? limits.process_budgets->cap()
                                                                : limits.max_host_connections);
    impl_->direct.SetMaxIdleConnections(limits.max_idle_connections);
}

std::size_t Client::InFlight() const { return impl_->in_flight + impl_->direct.InFlight(); }

void Client::Start(Request req, asio::any_completion_handler<void(Response)> handler) {
    if (!impl_->ctx.get_executor().running_in_this_thread()) {
        asio::post(impl_->ctx, [this, r = std::move(req), h = std::move(handler)]() mutable {
            impl_->Start(std::move(r), std::move(h));
        });
        return;
    }
    impl_->Start(std::move(req), std::move(handler));
}

namespace {

Client& ClientOf(const asio::any_io_executor& ex) {
    const auto* io = ex.target<asio::io_context::executor_type>();
    if (io == nullptr) {
        throw std::logic_error("curl::Client needs a coroutine running on an io_context");
    }
    return asio::use_service<Client>(io->context());
}

}  // namespace

asio::awaitable<Client*> CurrentClient() { co_return &ClientOf(co_await asio::this_coro::executor); }

// A call that can go straight over Asio is made here, in the awaiting coroutine,
// unless that coroutine can be cancelled (an awaitable operator, a parallel
// group): cancellation is the handler-based path's. Most bidder calls take the
// short way, which saves a wrapped handler, a spawned coroutine and two posts.
asio::awaitable<Response> Perform(Request req) {
    Client& client = ClientOf(co_await asio::this_coro::executor);
    Client::Impl& impl = *client.impl_;
    const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
    std::optional<http1::Target> target;
    std::string url_error;
    if (!impl.shut_down && !cancellation.slot().is_connected() &&
        CheckUrl(req.url, url_error) == UrlVerdict::kUsable) {
        target = impl.DirectTargetOf(req);
    }
    if (!target) {
        co_return co_await client.AsyncPerform(std::move(req), asio::use_awaitable);
    }
    const auto started = std::chrono::steady_clock::now();
    std::string location;
    Response r = co_await impl.direct.Perform(req, std::move(*target), location);
    if (!Client::Impl::IsRedirect(r, location, req)) {
        co_return r;
    }
    co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Response)>(
        [&](auto handler) {
            impl.FollowRedirect(std::move(req), std::move(r), location, started,
                                asio::any_completion_handler<void(Response)>(std::move(handler)));
        },
        asio::use_awaitable);
}

asio::awaitable<Response> Get(std::string url, Options options) {
    Request req;
    req.method = "GET";
    req.url = std::move(url);
    req.options = options;
    co_return co_await Perform(std::move(req));
}

asio::awaitable<Response> Post(std::string url, std::string body, std::vector<std::string> headers,
                               Options options) {
    Request req;
    req.method = "POST";
    req.url = std::move(url);
    req.body = std::move(body);
    req.headers = std::move(headers);
    req.options = options;
    co_return co_await Perform(std::move(req));
}

}  // namespace curl
