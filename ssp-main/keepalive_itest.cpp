// Persistent connections against the real binary (ORVANE_KEEPALIVE=on): several
// requests on one connection on every listener, pipelining, the request count,
// "Connection: close", the idle limit and a stop with idle connections; and, for
// every connection, a silent one closed within the head deadline. The service
// here also takes TLS 1.2 (ORVANE_TLS_MIN_VERSION=1.2).

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/http_client.h"
#include "tests/support/service_process.h"

namespace {

using testsupport::Request;
using testsupport::ServiceProcess;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kIdle = 2s;
constexpr unsigned kRequests = 3;
// The fixed head deadline, and what the deadlines' half-second tick and a slow
// machine may add to it.
constexpr auto kHeadDeadline = 10s;
constexpr auto kSlack = 3s;

struct Answer {
    int status = 0;
    std::string connection;  // lower case
    std::string body;
};

// One client connection, plain or TLS, read with a bound on every wait.
class Conn {
  public:
    Conn(unsigned short port, bool tls, int max_tls_version = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        timeval tv{.tv_sec = 20, .tv_usec = 0};  // past every limit under test
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            return;
        }
        if (!tls) {
            ok_ = true;
            return;
        }
        ctx_ = SSL_CTX_new(TLS_client_method());
        if (max_tls_version != 0) {
            SSL_CTX_set_max_proto_version(ctx_, max_tls_version);
        }
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, fd_);
        ok_ = SSL_connect(ssl_) == 1;
    }
    ~Conn() {
        if (ssl_ != nullptr) {
            SSL_free(ssl_);
        }
        if (ctx_ != nullptr) {
            SSL_CTX_free(ctx_);
        }
        ::close(fd_);
    }
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;

    bool ok() const { return ok_; }
    int version() const { return ssl_ != nullptr ? SSL_version(ssl_) : 0; }

    bool Send(const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const long n = ssl_ != nullptr ? SSL_write(ssl_, bytes.data() + sent, static_cast<int>(bytes.size() - sent))
                                           : ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    // One answer with a Content-Length; nothing when the connection ends first.
    std::optional<Answer> Read() {
        std::size_t end = 0;
        while ((end = in_.find("\r\n\r\n")) == std::string::npos) {
            if (!Fill()) {
                return std::nullopt;
            }
        }
        Answer a;
        std::string head = in_.substr(0, end + 2);
        std::string lower = head;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
        a.status = std::stoi(head.substr(9, 3));
        a.connection = Field(lower, "connection");
        const std::size_t length = std::stoul(Field(lower, "content-length").empty() ? "0" : Field(lower, "content-length"));
        while (in_.size() < end + 4 + length) {
            if (!Fill()) {
                return std::nullopt;
            }
        }
        a.body = in_.substr(end + 4, length);
        in_.erase(0, end + 4 + length);
        return a;
    }

    // How long until the service closes the connection (nothing when it does not
    // within the socket's read limit); bytes before the end are a fault too.
    std::optional<Clock::duration> TimeToClose(Clock::time_point since) {
        if (!in_.empty()) {
            return std::nullopt;
        }
        char byte = 0;
        const long n = ssl_ != nullptr ? SSL_read(ssl_, &byte, 1) : ::recv(fd_, &byte, 1, 0);
        if (n > 0) {
            return std::nullopt;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return std::nullopt;
        }
        return Clock::now() - since;
    }

  private:
    static std::string Field(const std::string& lower_head, const std::string& name) {
        const auto at = lower_head.find("\r\n" + name + ":");
        if (at == std::string::npos) {
            return {};
        }
        auto start = at + 3 + name.size();
        while (start < lower_head.size() && lower_head[start] == ' ') {
            ++start;
        }
        return lower_head.substr(start, lower_head.find("\r\n", start) - start);
    }
    bool Fill() {
        char chunk[16 * 1024];
        const long n = ssl_ != nullptr ? SSL_read(ssl_, chunk, sizeof chunk) : ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) {
            return false;
        }
        in_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    bool ok_ = false;
    std::string in_;
};

void KeepAliveSettings(ServiceProcess& p, std::chrono::seconds idle) {
    p.env["ORVANE_KEEPALIVE"] = "on";
    p.env["ORVANE_KEEPALIVE_IDLE"] = std::to_string(idle.count());
    p.env["ORVANE_KEEPALIVE_REQUESTS"] = std::to_string(kRequests);
    p.env["ORVANE_TLS_MIN_VERSION"] = "1.2";
}

class KeptConnections : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (testsupport::Env("ORVANE_TEST_TLS_DIR").empty()) {
            return;
        }
        service_ = new ServiceProcess;
        KeepAliveSettings(*service_, kIdle);
        service_->Start(ORVANE_SSP_BINARY);
        ready_ = service_->WaitReady();
    }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }
    void SetUp() override {
        if (service_ == nullptr) {
            GTEST_SKIP() << "ORVANE_TEST_TLS_DIR not set (run through scripts/test)";
        }
        ASSERT_TRUE(ready_) << service_->Stderr();
    }
    struct Port {
        const char* name;
        unsigned short port;
        bool tls;
        const char* ok_path;  // answered 200
    };
    static std::vector<Port> Ports() {
        return {{"plain", service_->http_port, false, "/"},
                {"tls", service_->https_port, true, "/"},
                {"admin", service_->admin_port, false, "/healthz"}};
    }
    static ServiceProcess* service_;
    static bool ready_;
};
ServiceProcess* KeptConnections::service_ = nullptr;
bool KeptConnections::ready_ = false;

// Up to the request count on one connection; the last answer closes it.
TEST_F(KeptConnections, RequestsUpToTheCountOnEveryListener) {
    for (const auto& p : Ports()) {
        SCOPED_TRACE(p.name);
        Conn c(p.port, p.tls);
        ASSERT_TRUE(c.ok());
        for (unsigned i = 1; i <= kRequests; ++i) {
            SCOPED_TRACE(i);
            ASSERT_TRUE(c.Send(Request("GET", p.ok_path)));
            auto a = c.Read();
            ASSERT_TRUE(a);
            EXPECT_EQ(a->status, 200);
            EXPECT_EQ(a->connection, i < kRequests ? "keep-alive" : "close");
        }
        EXPECT_TRUE(c.TimeToClose(Clock::now()));
    }
}

// A request that asks for the close, or an HTTP/1.0 one that does not ask to be
// kept, is the connection's last.
TEST_F(KeptConnections, TheClientChoosesTheClose) {
    const struct {
        const char* version;
        const char* headers;
        bool kept;
    } cases[] = {
        {"HTTP/1.1", "Connection: close\r\n", false},
        {"HTTP/1.0", "", false},
        {"HTTP/1.0", "Connection: keep-alive\r\n", true},
        {"HTTP/1.1", "", true},
    };
    for (const auto& p : Ports()) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(p.name) + " " + c.version + " " + c.headers);
            Conn conn(p.port, p.tls);
            ASSERT_TRUE(conn.ok());
            ASSERT_TRUE(conn.Send(Request("GET", p.ok_path, {}, c.version, c.headers)));
            auto a = conn.Read();
            ASSERT_TRUE(a);
            EXPECT_EQ(a->status, 200);
            EXPECT_EQ(a->connection, c.kept ? "keep-alive" : "close");
            if (c.kept) {
                ASSERT_TRUE(conn.Send(Request("GET", p.ok_path, {}, c.version, c.headers)));
                auto again = conn.Read();
                ASSERT_TRUE(again);
                EXPECT_EQ(again->status, 200);
            } else {
                EXPECT_TRUE(conn.TimeToClose(Clock::now()));
            }
        }
    }
}

// Requests sent back to back in one write are answered in their order.
TEST_F(KeptConnections, PipelinedRequestsInOrder) {
    for (const auto& p : Ports()) {
        SCOPED_TRACE(p.name);
        Conn c(p.port, p.tls);
        ASSERT_TRUE(c.ok());
        ASSERT_TRUE(c.Send(Request("GET", "/nowhere") + Request("GET", p.ok_path) +
                           Request("GET", "/nowhere", {}, "HTTP/1.1", "Connection: close\r\n")));
        for (int want : {404, 200, 404}) {
            auto a = c.Read();
            ASSERT_TRUE(a);
            EXPECT_EQ(a->status, want);
        }
        EXPECT_TRUE(c.TimeToClose(Clock::now()));
    }
}

// After an answer, a connection that sends nothing more is closed once the idle
// limit has passed, well before the head deadline.
TEST_F(KeptConnections, IdleConnectionClosedAfterTheIdleLimit) {
    for (const auto& p : Ports()) {
        SCOPED_TRACE(p.name);
        Conn c(p.port, p.tls);
        ASSERT_TRUE(c.ok());
        ASSERT_TRUE(c.Send(Request("GET", p.ok_path)));
        ASSERT_TRUE(c.Read());
        const auto closed = c.TimeToClose(Clock::now());
        ASSERT_TRUE(closed);
        EXPECT_GE(*closed, kIdle - 500ms);
        EXPECT_LT(*closed, kHeadDeadline - 2s);
    }
}

// A connection that never sends a byte is closed within the head deadline of its
// connect, on both public ports.
TEST_F(KeptConnections, SilentConnectionClosedWithinTheHeadDeadline) {
    const auto since = Clock::now();
    Conn plain(service_->http_port, false);
    // TCP only: the TLS port's client speaks first too, so a silent one sends no hello.
    Conn tls_port(service_->https_port, false);
    ASSERT_TRUE(plain.ok());
    ASSERT_TRUE(tls_port.ok());
    for (Conn* c : {&plain, &tls_port}) {
        const auto closed = c->TimeToClose(since);
        ASSERT_TRUE(closed);
        EXPECT_LT(*closed, kHeadDeadline + kSlack);
    }
}

TEST_F(KeptConnections, Tls12ClientServedWhenAllowed) {
    Conn c(service_->https_port, true, TLS1_2_VERSION);
    ASSERT_TRUE(c.ok());
    EXPECT_EQ(c.version(), TLS1_2_VERSION);
    ASSERT_TRUE(c.Send(Request("GET", "/")));
    auto a = c.Read();
    ASSERT_TRUE(a);
    EXPECT_EQ(a->status, 200);
}

// A stop does not wait for idle kept connections: they are closed at once and
// the process ends long before their idle limit.
TEST(KeptConnectionsStop, IdleConnectionsDoNotHoldTheStop) {
    if (testsupport::Env("ORVANE_TEST_TLS_DIR").empty()) {
        GTEST_SKIP() << "ORVANE_TEST_TLS_DIR not set (run through scripts/test)";
    }
    constexpr auto kLongIdle = 60s;
    ServiceProcess service;
    KeepAliveSettings(service, kLongIdle);
    // Longer than the waits below: only the closing of idle connections ends the drain in time.
    service.env["ORVANE_DRAIN_TIMEOUT"] = "60";
    service.Start(ORVANE_SSP_BINARY);
    ASSERT_TRUE(service.WaitReady()) << service.Stderr();
    std::vector<std::unique_ptr<Conn>> kept;
    for (auto [port, tls] : {std::pair{service.http_port, false}, {service.https_port, true}}) {
        for (int i = 0; i < 3; ++i) {
            kept.push_back(std::make_unique<Conn>(port, tls));
            ASSERT_TRUE(kept.back()->ok());
            ASSERT_TRUE(kept.back()->Send(Request("GET", "/")));
            auto a = kept.back()->Read();
            ASSERT_TRUE(a);
            EXPECT_EQ(a->connection, "keep-alive");
        }
    }
    const auto since = Clock::now();
    ASSERT_EQ(::kill(service.pid(), SIGTERM), 0);
    for (auto& c : kept) {
        const auto closed = c->TimeToClose(since);
        ASSERT_TRUE(closed);
        EXPECT_LT(*closed, kLongIdle / 4);
    }
    const auto code = service.WaitExit(20s);
    ASSERT_TRUE(code.has_value()) << "still running with idle connections closed";
    EXPECT_EQ(*code, 0) << service.Stderr();
    EXPECT_LT(Clock::now() - since, kLongIdle / 3);
}

}  // namespace
