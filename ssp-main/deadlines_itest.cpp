// Every wait on the outside world ends, against the real binary: connections
// that stall in their body or never read their answer are closed in time while
// the service goes on answering, and leave no descriptors or memory behind; a
// bidder call keeps to the tmax ceiling whatever the request's tmax, and a whole
// ad request to its deadline however many DSPs stall.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>

#include "ssp/clickConnect/test_query.h"
#include "ssp/curl/mock_dsp.h"
#include "tests/support/http_client.h"
#include "tests/support/service_process.h"
#include "tests/support/wait_for.h"

namespace {

using curl::testing::Received;
using curl::testing::Reply;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kSlowBidder = 600ms;
// Under ThreadSanitizer the resident size is mostly its shadow memory, which
// grows with every address touched and tells nothing of the service's own.
#if defined(__SANITIZE_THREAD__)
constexpr bool kShadowMemory = true;
#else
constexpr bool kShadowMemory = false;
#endif
// Large enough that a client which reads nothing cannot take it all into the
// kernel's buffers (theirs and the service's): the write has to wait.
constexpr std::size_t kBigCreative = 96 * 1024;

std::string Bid(const std::string& adm) {
    return R"({"id":"r","seatbid":[{"seat":"s","bid":[{"impid":"1","price":1.5,"adid":"a","cid":"c","adm":")" +
           adm + R"(","nurl":"https://dsp/win"}]}]})";
}

// "/never" accepts and never answers, "/slow" bids after kSlowBidder, "/now" bids
// at once, "/big" bids at once with a large creative and closes its connection.
Reply Route(const Received& r) {
    if (r.target == "/never") {
        return {.status = 204, .delay = std::chrono::hours(1)};
    }
    if (r.target == "/slow") {
        return {.status = 200, .body = Bid("<div>slow</div>"), .delay = kSlowBidder};
    }
    if (r.target == "/now") {
        return {.status = 200, .body = Bid("<div>now</div>")};
    }
    if (r.target == "/big") {
        static const std::string big = Bid(std::string(kBigCreative, 'a'));
        return {.status = 200, .body = big, .headers = {{"Connection", "close"}}};
    }
    return {.status = 404};
}

std::string NewZone() {
    static std::mt19937_64 rng(std::random_device{}());
    return std::to_string(1'000'000'000 + rng() % 1'000'000'000);
}

std::string AdRequest(const curl::testing::MockDspThread& bidders, const std::vector<std::string>& paths,
                      long long tmax, const std::string& zone) {
    std::string list;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        list += std::string(list.empty() ? "" : ",") + R"({"id":)" + std::to_string(i + 1) +
                R"(,"ver":"2.5","ping_url":")" + bidders.Url(paths[i]) + R"(","at":1,"cur":["USD"]})";
    }
    return R"({"id":"deadline-req","tmax":)" + std::to_string(tmax) +
           R"(,"imp":[{"id":"1","banner":{"w":300,"h":250}}],"site":{"id":")" + zone +
           R"(","domain":"pub.example"},"dsp":[)" + list + "]}";
}

std::string PostText(const std::string& body) { return testsupport::Request("POST", "/ssp_request", body); }

// Rows of one zone in a raw table, or -1 when the query failed.
long Rows(const std::string& table, const std::string& zone) {
    const std::string out =
        clickConnect::testing::QueryTsv("SELECT count() FROM Orvane." + table + " WHERE zoneid = " + zone);
    try {
        return std::stol(out);
    } catch (const std::exception&) {
        return -1;
    }
}

std::size_t Descriptors(pid_t pid) {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        ++n;
    }
    return n;
}

long RssKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with("VmRSS:")) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// A counter of the admin listener's /metrics, or -1.
double Metric(unsigned short admin_port, const std::string& series) {
    const auto r = testsupport::Exchange(admin_port, testsupport::Request("GET", "/metrics"));
    if (!r) {
        return -1;
    }
    std::istringstream in(r->body);
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(series + " ")) {
            return std::stod(line.substr(series.size() + 1));
        }
    }
    return -1;
}

double TimedOut(unsigned short admin_port, const char* stage) {
    return Metric(admin_port, std::string("orvane_connections_timed_out_total{stage=\"") + stage + "\"}");
}

// A blocking connection to 127.0.0.1:port. `reads_little` makes the receive window
// and segments tiny, so that an answer the test does not read soon fills every buffer.
int Connect(unsigned short port, bool reads_little) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    if (reads_little) {
        const int window = 1024;
        const int segment = 88;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

// Closes its descriptors when the test is done with them, whatever happened.
struct OpenSockets {
    std::vector<int> fds;
    ~OpenSockets() { CloseAll(); }
    void CloseAll() {
        for (int fd : fds) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
        fds.clear();
    }
};

void RaiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

class Deadlines : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!testsupport::Env("ORVANE_TEST_TLS_DIR").empty()) {
            RaiseDescriptorLimit();  // the service started here inherits it
            bidders_ = new curl::testing::MockDspThread(Route);
            quick_ = new curl::testing::MockDspThread(Route);
        }
    }
    static void TearDownTestSuite() {
        delete quick_;
        delete bidders_;
        bidders_ = quick_ = nullptr;
    }
    void SetUp() override {
        if (bidders_ == nullptr) {
            GTEST_SKIP() << "ORVANE_TEST_TLS_DIR not set (run through scripts/test)";
        }
    }

    // Starts the service with `settings` on top of the test's own.
    void Start(const std::map<std::string, std::string>& settings) {
        for (const auto& [name, value] : settings) {
            service_.env[name] = value;
        }
        service_.Start(ORVANE_SSP_BINARY);
        ASSERT_TRUE(service_.WaitReady()) << service_.Stderr();
        ASSERT_TRUE(testsupport::WaitFor([this] { return testsupport::PortOpen(service_.admin_port); }, 10s));
    }

    struct Answer {
        int status = 0;
        std::string body;
        Clock::duration took{};
    };
    Answer Post(const std::string& body) {
        Answer a;
        const auto start = Clock::now();
        const auto r = testsupport::ExchangeWithin(service_.http_port, PostText(body), std::chrono::seconds(30));
        a.took = Clock::now() - start;
        if (r) {
            a.status = r->status;
            a.body = r->body;
        }
        return a;
    }

    static curl::testing::MockDspThread* bidders_;
    static curl::testing::MockDspThread* quick_;  // answers while the other one is busy
    testsupport::ServiceProcess service_;
};
curl::testing::MockDspThread* Deadlines::bidders_ = nullptr;
curl::testing::MockDspThread* Deadlines::quick_ = nullptr;

long Ms(Clock::duration d) { return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

// True when `bytes` hold an HTTP answer's head and all the body it declares.
bool Complete(const std::string& bytes) {
    const auto head_end = bytes.find("\r\n\r\n");
    if (head_end == std::string::npos) {
        return false;
    }
    std::smatch m;
    const std::string head = bytes.substr(0, head_end);
    return std::regex_search(head, m, std::regex("Content-Length: ([0-9]+)")) &&
           bytes.size() - head_end - 4 >= std::stoul(m[1].str());
}

// What one round of stalling connections did.
struct Stalled {
    std::vector<Clock::duration> body_closed_after;  // from its head and first body bytes
    Clock::time_point last_answer_started{};         // the last first byte of an answer not read
    Clock::time_point writes_counted{};              // when every write timeout was counted
    std::size_t body_closed = 0, answers_started = 0, answers_cut = 0;
    std::size_t answers_reset = 0;  // the kernel dropped what it still held
    double head = 0, body = 0, write = 0;  // timed-out connections counted in the round
    bool served_meanwhile = false;
};

// Opens `each` connections that send an ad request whose answer they never read
// and, once every answer has begun, `each` that send a request head and 6 bytes
// of a 1000-byte body; checks the service answers others meanwhile (through
// `quick`, a bidder of its own); waits until every one was closed (at most
// `limit`); then reads the unread answers to see them cut short.
Stalled StallRound(testsupport::ServiceProcess& service, const curl::testing::MockDspThread& bidders,
                   const curl::testing::MockDspThread& quick, std::size_t each, Clock::duration limit) {
    Stalled s;
    const double head0 = TimedOut(service.admin_port, "head");
    const double body0 = TimedOut(service.admin_port, "body");
    const double write0 = TimedOut(service.admin_port, "write");
    // A generous tmax (within the test's ORVANE_TMAX_MAX): thousands of large
    // answers at once take the stand-in a while.
    const std::string big_ad = PostText(AdRequest(bidders, {"/big"}, 10'000, NewZone()));
    const std::string stalling_head =
        "POST /ssp_request HTTP/1.1\r\nHost: localhost\r\nContent-Type: application/json\r\n"
        "Content-Length: 1000\r\n\r\n{\"id\":";

    OpenSockets write_fds, body_fds;
    std::vector<pollfd> polled;
    for (std::size_t i = 0; i < each; ++i) {
        const int fd = Connect(service.http_port, true);
        write_fds.fds.push_back(fd);
        if (fd < 0 || !SendAll(fd, big_ad)) {
            ADD_FAILURE() << "non-reading connection " << i << ": " << std::strerror(errno);
            return s;
        }
        polled.push_back({fd, POLLIN, 0});
    }
    // The answers begin: from here each has the write limit to go out.
    const auto end = Clock::now() + limit;
    while (s.answers_started < each && Clock::now() < end) {
        const int ready = ::poll(polled.data(), polled.size(), 50);
        for (std::size_t i = 0; ready > 0 && i < polled.size(); ++i) {
            if (polled[i].fd >= 0 && polled[i].revents != 0) {
                s.last_answer_started = Clock::now();
                ++s.answers_started;
                polled[i].fd = -1;  // and it stays unread
            }
        }
    }
    polled.clear();

    std::vector<Clock::time_point> sent;
    for (std::size_t i = 0; i < each; ++i) {
        const int fd = Connect(service.http_port, false);
        body_fds.fds.push_back(fd);
        sent.push_back(Clock::now());
        if (fd < 0 || !SendAll(fd, stalling_head)) {
            ADD_FAILURE() << "stalling connection " << i << ": " << std::strerror(errno);
            return s;
        }
        polled.push_back({fd, POLLIN | POLLRDHUP, 0});
    }

    // Meanwhile the service answers everyone else.
    const auto home = testsupport::ExchangeWithin(service.http_port, testsupport::Request("GET", "/"), 5s);
    const auto start = Clock::now();
    const auto ad = testsupport::ExchangeWithin(
        service.http_port, PostText(AdRequest(quick, {"/now"}, 1000, NewZone())), 5s);
    const auto ad_took = Clock::now() - start;
    s.served_meanwhile = home && home->status == 200 && ad && ad->status == 200 &&
                         ad->body.find("\"ads\":{\"1\"") != std::string::npos && ad_took < 1s;
    EXPECT_TRUE(s.served_meanwhile) << (home ? home->status : 0) << " " << (ad ? ad->body : "no answer") << " "
                                    << Ms(ad_took) << " ms";

    s.body_closed_after.assign(each, Clock::duration::max());
    auto next_scrape = Clock::now();
    while (Clock::now() < end) {
        const int ready = ::poll(polled.data(), polled.size(), 50);
        const auto now = Clock::now();
        for (std::size_t i = 0; ready > 0 && i < polled.size(); ++i) {
            if (polled[i].fd < 0 || polled[i].revents == 0) {
                continue;
            }
            // The service gave up on the body: it closes without an answer.
            char byte = 0;
            const ssize_t n = ::recv(polled[i].fd, &byte, 1, MSG_DONTWAIT);
            EXPECT_LE(n, 0) << "an answer to a request whose body never came";
            s.body_closed_after[i] = now - sent[i];
            ++s.body_closed;
            polled[i].fd = -1;
        }
        if (now >= next_scrape) {
            next_scrape = now + 100ms;
            if (s.writes_counted == Clock::time_point{} &&
                TimedOut(service.admin_port, "write") - write0 >= static_cast<double>(each)) {
                s.writes_counted = Clock::now();
            }
            if (s.writes_counted != Clock::time_point{} && s.body_closed == each) {
                break;
            }
        }
    }
    s.head = TimedOut(service.admin_port, "head") - head0;
    s.body = TimedOut(service.admin_port, "body") - body0;
    s.write = TimedOut(service.admin_port, "write") - write0;

    // Read, all at once, what reached the unread connections: each must end
    // with a reset before its whole answer is in.
    std::vector<std::string> got(each);
    std::vector<pollfd> reading;
    for (int fd : write_fds.fds) {
        reading.push_back({fd, POLLIN | POLLRDHUP, 0});
    }
    std::size_t ended = 0;
    const auto read_end = Clock::now() + 20s;
    char chunk[65536];
    while (ended < each && Clock::now() < read_end) {
        if (::poll(reading.data(), reading.size(), 100) <= 0) {
            continue;
        }
        for (std::size_t i = 0; i < each; ++i) {
            if (reading[i].fd < 0 || reading[i].revents == 0) {
                continue;
            }
            const ssize_t n = ::recv(reading[i].fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                got[i].append(chunk, static_cast<std::size_t>(n));
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                reading[i].fd = -1;
                ++ended;
                if (!Complete(got[i])) {
                    ++s.answers_cut;
                }
                if (n < 0 && errno == ECONNRESET) {
                    ++s.answers_reset;
                }
            }
        }
    }
    return s;
}

TEST_F(Deadlines, StalledConnectionsAreClosedInTimeAndLeaveNothingBehind) {
    constexpr std::size_t kEach = 2000;
    constexpr auto kBody = 2s;
    constexpr auto kWrite = 2s;
    // Without the traffic lines: they would copy every large answer to standard output.
    // The allocator hands freed pages back after its short default delays here, not
    // the service's seconds: the resident size a second after each round is then the
    // pools alone, and a round that leaks shows as growth.
    // Every answer must be the large one, however long the stand-in takes to
    // send thousands at once: a bidder call's and a request's limits are far out.
    Start({{"ORVANE_BODY_TIMEOUT", "2"},
           {"ORVANE_WRITE_TIMEOUT", "2"},
           {"ORVANE_TMAX_MAX", "20000"},
           {"ORVANE_REQUEST_DEADLINE", "30000"},
           {"ORVANE_TRAFFIC_LINES", "off"},
           {"MIMALLOC_DECOMMIT_DELAY", "25"},
           {"MIMALLOC_SEGMENT_DECOMMIT_DELAY", "500"}});
    const pid_t pid = service_.pid();

    // Warm: the bidder client, the statistics writers and the store connections.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(Post(AdRequest(*bidders_, {"/now"}, 300, NewZone())).status, 200);
    }
    std::this_thread::sleep_for(1s);
    const std::size_t fds_before = Descriptors(pid);
    long rss_after_first = 0;

    // The first round grows the allocator's pools; the second must not grow them further.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const Stalled s = StallRound(service_, *bidders_, *quick_, kEach, kBody + kWrite + 30s);
        EXPECT_TRUE(s.served_meanwhile);
        EXPECT_EQ(s.body_closed, kEach);
        const auto [first, last] = std::minmax_element(s.body_closed_after.begin(), s.body_closed_after.end());
        EXPECT_GE(*first, kBody - 100ms) << "closed before its deadline";
        EXPECT_LE(*last, kBody + 1s) << "closed " << Ms(*last) << " ms after its body stalled";
        EXPECT_EQ(s.answers_started, kEach);
        ASSERT_NE(s.writes_counted, Clock::time_point{}) << "write timeouts counted: " << s.write;
        EXPECT_LE(s.writes_counted - s.last_answer_started, kWrite + 1s)
            << Ms(s.writes_counted - s.last_answer_started) << " ms after the last answer began";
        EXPECT_EQ(s.answers_cut, kEach) << "answers cut short";
        EXPECT_EQ(s.answers_reset, kEach) << "answers cut short with a reset";
        EXPECT_EQ(s.head, 0);
        EXPECT_EQ(s.body, static_cast<double>(kEach));
        EXPECT_EQ(s.write, static_cast<double>(kEach));

        // Everything the connections held is given back.
        std::size_t fds = 0;
        EXPECT_TRUE(testsupport::WaitFor([&] { return (fds = Descriptors(pid)) <= fds_before + 8; }, 10s))
            << fds << " descriptors, " << fds_before << " before";
        std::this_thread::sleep_for(1s);
        const long rss = RssKiB(pid);
        std::cout << "round " << round << ": body closed after " << Ms(*first) << " to " << Ms(*last)
                  << " ms, writes counted " << Ms(s.writes_counted - s.last_answer_started)
                  << " ms after the last answer began, " << fds << " descriptors (" << fds_before
                  << " before), VmRSS " << rss / 1024 << " MiB\n";
        if (round == 1) {
            rss_after_first = rss;
        } else if (!kShadowMemory) {
            EXPECT_LE(rss, rss_after_first + 48 * 1024) << "VmRSS grew from " << rss_after_first << " kB";
        }
    }
}

// The TLS port keeps the same limits: a body that stalls, an answer not read.
TEST_F(Deadlines, TheTlsPortKeepsTheSameLimits) {
    namespace asio = boost::asio;
    using asio::ip::tcp;
    Start({{"ORVANE_BODY_TIMEOUT", "2"}, {"ORVANE_WRITE_TIMEOUT", "2"}});
    asio::io_context io;
    asio::ssl::context tls(asio::ssl::context::tls_client);
    tls.set_verify_mode(asio::ssl::verify_none);
    const tcp::endpoint port(asio::ip::make_address("127.0.0.1"), service_.https_port);
    auto open = [&](asio::ssl::stream<tcp::socket>& stream, bool reads_little) {
        stream.next_layer().open(tcp::v4());
        const int fd = stream.next_layer().native_handle();
        if (reads_little) {
            const int window = 1024;
            const int segment = 88;
            ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
            ::setsockopt(fd, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
        }
        const timeval wait{5, 0};  // no read here waits for ever
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        stream.next_layer().connect(port);
        // A blocking call with a time limit ends with EINTR when the kernel runs
        // work queued for this thread (io_uring completions): it is made again.
        boost::system::error_code ec;
        do {
            stream.handshake(asio::ssl::stream_base::client, ec);
        } while (ec == asio::error::interrupted);
        ASSERT_FALSE(ec) << ec.message();
    };
    const double body0 = TimedOut(service_.admin_port, "body");
    const double write0 = TimedOut(service_.admin_port, "write");

    asio::ssl::stream<tcp::socket> unread(io, tls);
    open(unread, true);
    asio::write(unread, asio::buffer(PostText(AdRequest(*bidders_, {"/big"}, 1000, NewZone()))));
    const auto written = Clock::now();

    asio::ssl::stream<tcp::socket> stalling(io, tls);
    open(stalling, false);
    asio::write(stalling, asio::buffer(std::string(
                              "POST /ssp_request HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1000\r\n\r\n{\"id\":")));
    const auto sent = Clock::now();
    char byte = 0;
    boost::system::error_code ec;
    std::size_t n = 0;
    do {
        n = stalling.read_some(asio::buffer(&byte, 1), ec);  // until the service closes
    } while (ec == asio::error::interrupted);
    const auto closed_after = Clock::now() - sent;
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(ec);
    EXPECT_GE(closed_after, 1900ms) << Ms(closed_after);
    EXPECT_LE(closed_after, 3s) << Ms(closed_after);
    EXPECT_EQ(TimedOut(service_.admin_port, "body") - body0, 1);

    EXPECT_TRUE(testsupport::WaitFor(
        [&] { return TimedOut(service_.admin_port, "write") - write0 == 1; }, 5s, 100ms));
    EXPECT_LE(Clock::now() - written, 3500ms) << Ms(Clock::now() - written);
}

// Every answer arrives within the limit that applies to its call, with the rows
// the pipeline records: one request row per DSP entry, a response row for an answer.
TEST_F(Deadlines, TmaxIsBoundedWhateverTheRequestSays) {
    constexpr long kTmaxMax = 1000;
    Start({{"ORVANE_TMAX_MAX", std::to_string(kTmaxMax)}});
    enum class Answered { kNo, kYes, kEither };
    struct Case {
        long long tmax;
        const char* bidder;
        Answered answered;
    };
    const long long kTenMinutes = 600'000;
    const Case cases[] = {
        {-1, "/never", Answered::kNo},         {-1, "/slow", Answered::kYes},
        {-1, "/now", Answered::kYes},          {1, "/never", Answered::kNo},
        {1, "/slow", Answered::kNo},           {1, "/now", Answered::kEither},
        {300, "/never", Answered::kNo},        {300, "/slow", Answered::kNo},
        {300, "/now", Answered::kYes},         {kTenMinutes, "/never", Answered::kNo},
        {kTenMinutes, "/slow", Answered::kYes}, {kTenMinutes, "/now", Answered::kYes},
        {0, "/never", Answered::kNo},          {0, "/now", Answered::kNo},
    };
    struct Ran {
        const Case* c;
        std::string zone;
        bool ad = false;
    };
    std::vector<Ran> ran;
    for (const Case& c : cases) {
        SCOPED_TRACE("tmax " + std::to_string(c.tmax) + " " + c.bidder);
        const std::string zone = NewZone();
        const std::size_t calls = bidders_->Calls();
        const Answer a = Post(AdRequest(*bidders_, {c.bidder}, c.tmax, zone));
        if (c.tmax == 0) {
            EXPECT_EQ(a.status, 400);
            EXPECT_EQ(a.body, "{\"message\":\"CustomRequest: tmax missing\"}\n");
            EXPECT_LT(a.took, 1s);
            EXPECT_EQ(bidders_->Calls(), calls);
            ran.push_back({&c, zone, false});
            continue;
        }
        const long limit = c.tmax > 0 ? std::min<long>(static_cast<long>(c.tmax), kTmaxMax) : kTmaxMax;
        EXPECT_EQ(a.status, 200);
        EXPECT_LE(a.took, std::chrono::milliseconds(limit) + 700ms) << Ms(a.took) << " ms";
        if (std::string(c.bidder) == "/never") {
            EXPECT_GE(a.took, std::chrono::milliseconds(limit)) << Ms(a.took) << " ms";
        }
        const bool ad = a.body.find("\"ads\":{\"1\"") != std::string::npos;
        if (c.answered != Answered::kEither) {
            EXPECT_EQ(ad, c.answered == Answered::kYes) << a.body;
        }
        if (!ad) {
            EXPECT_EQ(a.body, "{\"ads\":{}}\n");
        }
        if (c.tmax == 1) {
            // A call given 1 ms may end before the bidder has read the request.
            EXPECT_LE(bidders_->Calls(), calls + 1);
        } else {
            EXPECT_EQ(bidders_->Calls(), calls + 1);
        }
        ran.push_back({&c, zone, ad});
    }
    if (!clickConnect::testing::TestAddress()) {
        return;
    }
    // Rows arrive in batches within seconds; the last case's row comes after all the others'.
    auto expected_requests = [](const Ran& r) { return r.c->tmax == 0 ? 0L : 1L; };
    auto expected_responses = [](const Ran& r) { return r.ad ? 1L : 0L; };
    testsupport::WaitFor(
        [&] {
            for (const Ran& r : ran) {
                if (Rows("ssp_vx_request_stats", r.zone) < expected_requests(r) ||
                    Rows("ssp_vx_response_stats", r.zone) < expected_responses(r)) {
                    return false;
                }
            }
            return true;
        },
        30s, 200ms);
    for (const Ran& r : ran) {
        SCOPED_TRACE("tmax " + std::to_string(r.c->tmax) + " " + r.c->bidder);
        EXPECT_EQ(Rows("ssp_vx_request_stats", r.zone), expected_requests(r));
        EXPECT_EQ(Rows("ssp_vx_response_stats", r.zone), expected_responses(r));
    }
}

TEST_F(Deadlines, TwentyStallingDspsEndWithinTheRequestDeadline) {
    Start({{"ORVANE_TMAX_MAX", "1000"}, {"ORVANE_REQUEST_DEADLINE", "2000"}});
    const std::string zone = NewZone();
    const std::size_t calls = bidders_->Calls();
    const Answer a = Post(AdRequest(*bidders_, std::vector<std::string>(20, "/never"), 600'000, zone));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "{\"ads\":{}}\n");
    EXPECT_LE(a.took, 2000ms) << Ms(a.took) << " ms";
    EXPECT_GE(a.took, 1500ms) << Ms(a.took) << " ms: the time was there to ask more";
    // 1000 ms for the first, the 750 ms left of the bidders' share for the second.
    const std::size_t asked = bidders_->Calls() - calls;
    EXPECT_GE(asked, 2u);
    EXPECT_LE(asked, 3u);
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            return service_.ServiceLog().find("request deadline passed: " + std::to_string(20 - asked) +
                                              " of 20 DSP entries not asked") != std::string::npos;
        },
        5s))
        << service_.ServiceLog();
    if (clickConnect::testing::TestAddress()) {
        EXPECT_TRUE(testsupport::WaitFor([&] { return Rows("ssp_vx_request_stats", zone) == 20; }, 30s, 200ms));
        EXPECT_EQ(Rows("ssp_vx_request_stats", zone), 20);
        EXPECT_EQ(Rows("ssp_vx_response_stats", zone), 0);
    }
}

// The defaults are the README's: 10 s for a body and for an answer, 3000 ms for
// a call and 5000 ms for an ad request.
TEST_F(Deadlines, DefaultsAreTheDocumentedOnes) {
    std::ifstream readme(ORVANE_README);
    std::stringstream text;
    text << readme.rdbuf();
    for (const char* row : {R"(\| ORVANE_BODY_TIMEOUT \| .* \| 10 \|)", R"(\| ORVANE_WRITE_TIMEOUT \| .* \| 10 \|)",
                            R"(\| ORVANE_TMAX_MAX \| .* \| 3000 \|)", R"(\| ORVANE_REQUEST_DEADLINE \| .* \| 5000 \|)"}) {
        EXPECT_TRUE(std::regex_search(text.str(), std::regex(row))) << row;
    }

    Start({});
    // One connection stalls in its body and one does not read its answer, while
    // the calls below show the ceilings.
    OpenSockets stalling;
    const auto opened = Clock::now();
    stalling.fds.push_back(Connect(service_.http_port, false));
    ASSERT_TRUE(SendAll(stalling.fds.back(),
                        "POST /ssp_request HTTP/1.1\r\nHost: localhost\r\nContent-Length: 1000\r\n\r\n{\"id\":"));
    stalling.fds.push_back(Connect(service_.http_port, true));
    ASSERT_TRUE(SendAll(stalling.fds.back(), PostText(AdRequest(*bidders_, {"/big"}, 1000, NewZone()))));

    const Answer one = Post(AdRequest(*bidders_, {"/never"}, -1, NewZone()));
    EXPECT_EQ(one.status, 200);
    EXPECT_GE(one.took, 3000ms) << Ms(one.took);
    EXPECT_LE(one.took, 3700ms) << Ms(one.took);
    const Answer twenty = Post(AdRequest(*bidders_, std::vector<std::string>(20, "/never"), 600'000, NewZone()));
    EXPECT_EQ(twenty.status, 200);
    EXPECT_GE(twenty.took, 4500ms) << Ms(twenty.took);
    EXPECT_LE(twenty.took, 5000ms) << Ms(twenty.took);

    EXPECT_EQ(TimedOut(service_.admin_port, "body"), 0);  // not before its 10 s
    std::this_thread::sleep_until(opened + 9500ms);
    EXPECT_EQ(TimedOut(service_.admin_port, "body"), 0);
    EXPECT_EQ(TimedOut(service_.admin_port, "write"), 0);
    EXPECT_TRUE(testsupport::WaitFor(
        [&] {
            return TimedOut(service_.admin_port, "body") == 1 && TimedOut(service_.admin_port, "write") == 1;
        },
        2500ms, 100ms))
        << "body " << TimedOut(service_.admin_port, "body") << ", write " << TimedOut(service_.admin_port, "write");
    EXPECT_LE(Clock::now() - opened, 11500ms);
}

}  // namespace
