// Overload against the real binary, the DSPs asked all at once and one after
// another: 64 connections keep ad requests coming whose DSP entries answer at
// once, answer past tmax, reset the connection or never answer. Every ad request
// must get its 200 with the answering DSP's ad, and afterwards the service must
// still run, answer GET /, sell, and stop cleanly. Boost 1.81's io_uring loop
// once corrupted coroutine frames here, with many bidder calls cut at once
// (cmake/uring-shim/liburing.h).

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ssp/curl/mock_dsp.h"
#include "tests/support/http_client.h"
#include "tests/support/service_process.h"
#include "tests/support/wait_for.h"

namespace {

using curl::testing::Received;
using curl::testing::Reply;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kTmaxMs = 250;
constexpr std::size_t kConnections = 64;
constexpr auto kLoad = 3s;
constexpr std::size_t kRequestsPerConnection = 400;
// Above the 5 s request deadline, with room for a sanitizer build.
constexpr int kAnswerWithinSeconds = 15;

// "/bid" bids at once; "/late" bids well past every call's tmax.
Reply Route(const Received& r) {
    if (r.target != "/bid" && r.target != "/late") {
        return {.status = 404};
    }
    return {.status = 200,
            .body =
                R"({"id":"r","seatbid":[{"seat":"s","bid":[{"impid":"1","price":1.5,"adid":"a","cid":"c",)"
                R"("adm":"<div>ad</div>","nurl":"https://dsp/win?p=${AUCTION_PRICE}"}]}]})",
            .delay = r.target == "/late" ? std::chrono::milliseconds(kTmaxMs + 300) : 0ms};
}

int ListenOnLoopback(unsigned short& port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(fd, 1024) != 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        throw std::runtime_error(std::string("stand-in listener: ") + std::strerror(errno));
    }
    port = ntohs(addr.sin_port);
    return fd;
}

// A bidder that takes calls and fails them, on a thread of its own and plain
// sockets (nothing of the service's I/O stack): kReset closes with a reset once a
// call's head is in; kStall reads and never answers, closing only when the caller does.
class RudeBidder {
  public:
    enum class Way { kReset, kStall };

    explicit RudeBidder(Way way)
        : way_(way), listener_(ListenOnLoopback(port_)), thread_([this] { Run(); }) {}
    ~RudeBidder() {
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    RudeBidder(const RudeBidder&) = delete;
    RudeBidder& operator=(const RudeBidder&) = delete;

    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    std::size_t calls() const { return calls_; }
    std::size_t open() const { return open_; }

  private:
    struct Conn {
        std::string head;
        bool called = false;
    };

    void Run() {
        std::vector<pollfd> fds{{listener_, POLLIN, 0}};
        std::vector<Conn> conns(1);
        char chunk[16384];
        while (!stop_) {
            if (::poll(fds.data(), fds.size(), 50) <= 0) {
                continue;
            }
            if (fds[0].revents != 0) {
                for (int fd;
                     (fd = ::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
                    fds.push_back({fd, POLLIN, 0});
                    conns.emplace_back();
                }
            }
            for (std::size_t i = 1; i < fds.size();) {
                bool drop = false;
                if (fds[i].revents != 0) {
                    const ssize_t n = ::recv(fds[i].fd, chunk, sizeof chunk, 0);
                    drop = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
                    Conn& c = conns[i];
                    if (n > 0 && !c.called) {
                        c.head.append(chunk, static_cast<std::size_t>(n));
                        if (c.head.find("\r\n\r\n") != std::string::npos) {
                            c.called = true;
                            ++calls_;
                            if (way_ == Way::kReset) {
                                const linger now{1, 0};
                                ::setsockopt(fds[i].fd, SOL_SOCKET, SO_LINGER, &now, sizeof now);
                                drop = true;
                            }
                        }
                    }
                }
                if (drop) {
                    ::close(fds[i].fd);
                    fds[i] = fds.back();
                    conns[i] = std::move(conns.back());
                    fds.pop_back();
                    conns.pop_back();
                    continue;
                }
                ++i;
            }
            open_ = fds.size() - 1;
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            ::close(fds[i].fd);
        }
    }

    const Way way_;
    unsigned short port_ = 0;
    const int listener_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> calls_{0};
    std::atomic<std::size_t> open_{0};
    std::thread thread_;
};

std::string NewZone() {
    static std::mt19937_64 rng(std::random_device{}());
    return std::to_string(1'000'000'000 + rng() % 1'000'000'000);
}

std::string AdRequest(const std::vector<std::string>& urls, const std::string& zone) {
    std::string list;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        list += std::string(list.empty() ? "" : ",") + R"({"id":)" + std::to_string(i + 1) +
                R"(,"ver":"2.5","ping_url":")" + urls[i] + R"(","at":1,"cur":["USD"]})";
    }
    return R"({"id":"overload","tmax":)" + std::to_string(kTmaxMs) +
           R"(,"imp":[{"id":"1","banner":{"w":300,"h":250}}],"site":{"id":")" + zone +
           R"(","domain":"pub.example"},"dsp":[)" + list + "]}";
}

bool Sold(const std::string& body) { return body.find(R"("ads":{"1":)") != std::string::npos; }

// What one connection's share of the load came to.
struct Tally {
    std::size_t sent = 0;
    std::size_t answered = 0;  // 200
    std::size_t sold = 0;
    std::size_t failed = 0;
    std::string first_failure;

    void Add(const Tally& o) {
        sent += o.sent;
        answered += o.answered;
        sold += o.sold;
        failed += o.failed;
        if (first_failure.empty()) {
            first_failure = o.first_failure;
        }
    }
};

// One request on a fresh connection (the service answers one per connection),
// read until the service closes; the answer's status line and body, or why not.
bool Exchange(unsigned short port, const std::string& request, std::string& status_line, std::string& body) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        status_line = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    const timeval limit{kAnswerWithinSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string text;
    bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
    for (std::size_t sent = 0; ok && sent < request.size();) {
        const ssize_t n = ::send(fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        ok = n > 0 || (n < 0 && errno == EINTR);
        sent += n > 0 ? static_cast<std::size_t>(n) : 0;
    }
    char chunk[16384];
    while (ok) {
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n == 0) {
            break;
        }
        ok = n > 0 || errno == EINTR;
        text.append(chunk, n > 0 ? static_cast<std::size_t>(n) : 0);
    }
    const int error = errno;
    ::close(fd);
    const auto head_end = text.find("\r\n\r\n");
    if (!ok || head_end == std::string::npos) {
        status_line = (ok ? std::string("closed") : std::strerror(error)) + " after " +
                      std::to_string(text.size()) + " bytes of answer";
        return false;
    }
    status_line = text.substr(0, text.find("\r\n"));
    body = text.substr(head_end + 4);
    return true;
}

Tally Load(unsigned short port, const std::string& body, Clock::time_point until) {
    const std::string request =
        testsupport::Request("POST", "/ssp_request", body, "HTTP/1.1", "Content-Type: application/json\r\n");
    Tally t;
    while (t.sent < kRequestsPerConnection && Clock::now() < until) {
        ++t.sent;
        std::string status_line, answer;
        if (Exchange(port, request, status_line, answer) && status_line.starts_with("HTTP/1.1 200 ")) {
            ++t.answered;
            t.sold += Sold(answer) ? 1 : 0;
            continue;
        }
        ++t.failed;
        if (t.first_failure.empty()) {
            t.first_failure = status_line + " " + answer;
        }
    }
    return t;
}

void RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

class Overload : public ::testing::TestWithParam<const char*> {
  protected:
    void SetUp() override {
        if (testsupport::Env("ORVANE_TEST_TLS_DIR").empty()) {
            GTEST_SKIP() << "ORVANE_TEST_TLS_DIR not set (run through scripts/test)";
        }
        RaiseDescriptorLimit();  // the service started here inherits it
    }
};

TEST_P(Overload, EveryAdRequestIsAnsweredAndTheServiceGoesOn) {
    curl::testing::MockDspThread bidders(Route);
    RudeBidder resetting(RudeBidder::Way::kReset);
    RudeBidder stalling(RudeBidder::Way::kStall);
    const std::string kinds[] = {bidders.Url("/bid"), bidders.Url("/late"), resetting.Url(), stalling.Url()};
    // The answering DSP comes first, so it is asked in time either way: every
    // answer must carry its ad, whatever the other calls did meanwhile.
    auto entries = [&](std::size_t n) {
        std::vector<std::string> urls;
        for (std::size_t i = 0; i < n; ++i) {
            urls.push_back(kinds[i % 4]);
        }
        return urls;
    };
    const std::string zone = NewZone();
    const std::string sell = AdRequest(entries(1), zone);
    // The shapes of the load it crashed under: one bidder at the highest rate, one
    // of each kind, and thirty entries, half of them calls cut at tmax.
    const std::string shapes[] = {sell, AdRequest(entries(4), zone), AdRequest(entries(30), zone)};

    testsupport::ServiceProcess service;
    service.env["ORVANE_BIDDER_FANOUT"] = GetParam();
    // As when it crashed: the call lines stay, the bid requests and answers go.
    service.env["ORVANE_TRAFFIC_LINES"] = "off";
    service.Start(ORVANE_SSP_BINARY);
    ASSERT_TRUE(service.WaitReady()) << service.Stderr();
    std::string status_line, answer;
    ASSERT_TRUE(
        Exchange(service.http_port, testsupport::Request("POST", "/ssp_request", sell), status_line, answer))
        << status_line;
    ASSERT_TRUE(Sold(answer)) << answer;

    std::vector<Tally> tallies(kConnections);
    {
        const auto until = Clock::now() + kLoad;
        std::vector<std::jthread> clients;
        for (std::size_t i = 0; i < kConnections; ++i) {
            clients.emplace_back([&, i] { tallies[i] = Load(service.http_port, shapes[i % 3], until); });
        }
    }
    Tally all;
    for (const Tally& t : tallies) {
        all.Add(t);
    }
    std::cout << GetParam() << ": " << all.sent << " ad requests, " << all.answered << " answered, "
              << all.sold << " sold; calls: " << bidders.Calls() << " answering or late, "
              << resetting.calls() << " reset, " << stalling.calls() << " stalled\n";

    const auto ended = service.WaitExit(1ms);
    ASSERT_FALSE(ended) << "the service ended with status " << *ended << ": " << service.Stderr();
    EXPECT_EQ(all.failed, 0u) << "first failure: " << all.first_failure;
    EXPECT_EQ(all.answered, all.sent);
    EXPECT_EQ(all.sold, all.answered);
    EXPECT_GE(all.sent, kConnections);
    // Each way of failing was met, and no cut call is left open at the stalling bidder.
    EXPECT_GT(resetting.calls(), 0u);
    EXPECT_GT(stalling.calls(), 0u);
    EXPECT_TRUE(testsupport::WaitFor([&] { return stalling.open() == 0; }, 5s))
        << stalling.open() << " calls still open at the stalling bidder";

    const auto home = testsupport::ExchangeWithin(service.http_port, testsupport::Request("GET", "/"), 5s);
    ASSERT_TRUE(home);
    EXPECT_EQ(home->status, 200);
    ASSERT_TRUE(
        Exchange(service.http_port, testsupport::Request("POST", "/ssp_request", sell), status_line, answer))
        << status_line;
    EXPECT_TRUE(Sold(answer)) << answer;

    ::kill(service.pid(), SIGTERM);
    const auto status = service.WaitExit(15s);
    ASSERT_TRUE(status) << "still running 15 s after SIGTERM";
    EXPECT_EQ(*status, 0) << service.Stderr();
}

INSTANTIATE_TEST_SUITE_P(Fanout, Overload, ::testing::Values("parallel", "sequential"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

}  // namespace
