// Where the running service may send bidder calls and notice relays: the same
// targets against a service without ORVANE_DSP_ALLOW, one that lists only a
// redirecting stand-in, and one that lists them all. A refused call must reach
// nothing (the stand-ins count their connections) and look like a call to an
// unreachable bidder, plus its own log line and counter.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ssp/ad/link_text.h"
#include "ssp/ad/links.h"
#include "ssp/clickConnect/test_query.h"
#include "ssp/httpserver/accept_one.h"
#include "ssp/metrics/samples.h"
#include "tests/support/http_client.h"
#include "tests/support/service_process.h"
#include "tests/support/test_database.h"
#include "tests/support/wait_for.h"

namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using clickConnect::testing::QueryTsv;
using testsupport::Exchange;
using testsupport::Request;
using testsupport::ServiceProcess;
using testsupport::WaitFor;
using namespace std::chrono_literals;

// Used on both sides: each service gets it as ORVANE_LINK_KEY, and WinLinkTarget builds its links
// with it. The two must stay the same value for the relay half of the test.
constexpr const char* kLinkKey = "destinations-itest-link-key";

// The search resumes one character after each hit, so overlapping matches count too: "aa" is found
// twice in "aaa".
std::size_t Count(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++n;
    }
    return n;
}

// A stand-in on its own thread that counts the connections it accepts and
// answers every request with 204, or with a redirect to `location` when given.
class StandIn {
  public:
    // Port 0 lets the system pick a free port, which port() reads back for building URLs. The
    // accept loop is queued before the thread starts, so run() has it to execute at once, and the
    // work guard keeps run() from returning when nothing is pending.
    StandIn(const char* address, std::string location)
        : work_(ctx_.get_executor()),
          acceptor_(ctx_, tcp::endpoint(asio::ip::make_address(address), 0)),
          location_(std::move(location)) {
        asio::co_spawn(ctx_, Accept(), asio::detached);
        thread_ = std::thread([this] { ctx_.run(); });
    }
    // stop() makes run() return even with an accept or a read still pending. The join must come
    // before the members are destroyed, because the thread uses them.
    ~StandIn() {
        work_.reset();
        ctx_.stop();
        thread_.join();
    }

    unsigned short port() const { return acceptor_.local_endpoint().port(); }
    int connections() const { return connections_.load(); }

  private:
    asio::awaitable<void> Accept() {
        for (;;) {
            auto [ec, sock] = co_await httpserver::AcceptOne(acceptor_);
            if (ec) {
                co_return;
            }
            // Counted on accept, before a byte is read, so even a connection that never sends a
            // request shows up. The counter is atomic because the test thread reads it while this
            // thread accepts.
            ++connections_;
            // Each connection gets its own coroutine, so a client that sends slowly does not hold
            // up the next accept.
            asio::co_spawn(ctx_, Serve(std::move(sock)), asio::detached);
        }
    }
    asio::awaitable<void> Serve(tcp::socket sock) {
        boost::beast::flat_buffer buffer;
        http::request<http::string_body> request;
        auto [ec, n] = co_await http::async_read(sock, buffer, request, asio::as_tuple(asio::use_awaitable));
        if (ec) {
            co_return;
        }
        // The text lives in the coroutine frame, so the buffer handed to async_write stays valid
        // until the write ends. The socket closes when the coroutine returns, which matches the
        // Connection: close header.
        const std::string answer = location_.empty()
                                       ? "HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n"
                                       : "HTTP/1.1 302 Found\r\nLocation: " + location_ +
                                             "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        co_await asio::async_write(sock, asio::buffer(answer), asio::as_tuple(asio::use_awaitable));
    }

    asio::io_context ctx_;
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    tcp::acceptor acceptor_;
    std::string location_;
    std::atomic<int> connections_{0};
    std::thread thread_;
};

// The three services: what their ORVANE_DSP_ALLOW says.
enum Service { kDefault, kRedirectorOnly, kAllListed, kServices };
// Indexed by Service, like the lists in SetUpTestSuite, Case::reasons and services_. A new kind of
// service needs an entry in each of them, in the same order, before kServices.
const char* const kServiceNames[kServices] = {"no ORVANE_DSP_ALLOW", "only the redirector listed",
                                               "every stand-in listed"};

// One target tried against each service, first as a bidder's ping_url and then as a relayed nurl.
struct Case {
    std::string name;
    // A function rather than a string, because the cases aimed at a service's own listeners need
    // the ports of the service under test.
    std::function<std::string(const ServiceProcess&)> url;
    StandIn* target;                   // the stand-in the URL leads to; null: none of ours
    StandIn* first;                    // the stand-in the URL names when it redirects
    const char* reasons[kServices];    // refusal per service; "" reached
    bool skip_when_allowed = false;    // an address outside this machine: never connected to here
};

class Destinations : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Returning here leaves services_ null, which SetUp turns into a skip instead of a
        // failure.
        if (testsupport::Env("ORVANE_TEST_TLS_DIR").empty() || testsupport::Env("ORVANE_REDIS_ADDR").empty() ||
            !clickConnect::testing::TestAddress()) {
            return;
        }
        // The process id keeps runs that share a ClickHouse server apart. The name is set before
        // the database is created, so TearDownTestSuite issues its drop even after a failed
        // creation, hence the IF EXISTS there.
        db_ = "destinations_itest_" + std::to_string(::getpid());
        if (auto failed = testsupport::CreateTestDatabase(db_, ORVANE_SCHEMA_SQL); !failed.empty()) {
            setup_error_ = "cannot create the test database: " + failed;
            return;
        }
        v4_ = new StandIn("127.0.0.1", "");
        v6_ = new StandIn("::1", "");
        // Built after v4_, because its Location header carries v4_'s port. Following the redirect
        // therefore shows up as a connection on v4_.
        redirector_ = new StandIn("127.0.0.1", "http://127.0.0.1:" + std::to_string(v4_->port()) + "/after");
        const std::string lists[kServices] = {
            "",
            "127.0.0.1:" + std::to_string(redirector_->port()),
            "127.0.0.1, ::1, localhost",
        };
        ready_ = true;
        for (int s = 0; s < kServices; ++s) {
            services_[s] = new ServiceProcess;
            services_[s]->env["ORVANE_CLICKHOUSE_DATABASE"] = db_;
            services_[s]->env["ORVANE_LINK_KEY"] = kLinkKey;
            // Erased rather than set to an empty string, so that the first service runs with the
            // variable truly unset.
            if (lists[s].empty()) {
                services_[s]->env.erase("ORVANE_DSP_ALLOW");
            } else {
                services_[s]->env["ORVANE_DSP_ALLOW"] = lists[s];
            }
            services_[s]->Start(ORVANE_SSP_BINARY);
        }
        // All three processes are started before the first wait, so their start-up times overlap.
        // Once one is not ready, the && skips the waits for the rest. The admin port is waited for
        // as well because Scrape reads /metrics there.
        for (auto* service : services_) {
            ready_ = ready_ && service->WaitReady() &&
                     WaitFor([&] { return testsupport::PortOpen(service->admin_port); }, 10s);
        }
    }
    static void TearDownTestSuite() {
        for (auto*& service : services_) {
            delete service;
            service = nullptr;
        }
        delete redirector_;
        delete v6_;
        delete v4_;
        if (!db_.empty()) {
            QueryTsv("DROP DATABASE IF EXISTS " + db_);
        }
    }
    void SetUp() override {
        // Checked before the null test below: a failed database creation also leaves services_
        // null, and would otherwise pass as a skip.
        ASSERT_EQ(setup_error_, "");
        if (services_[0] == nullptr) {
            GTEST_SKIP() << "Redis, ClickHouse or TLS test settings not set (run through scripts/test)";
        }
        ASSERT_TRUE(ready_) << services_[0]->Stderr() << services_[1]->Stderr() << services_[2]->Stderr();
    }

    static std::map<std::string, double, std::less<>> Scrape(const ServiceProcess& service) {
        auto r = Exchange(service.admin_port, Request("GET", "/metrics"));
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. Without an answer the map is empty, and the callers then read each
        // series as 0 or absent.
        EXPECT_TRUE(r && r->status == 200);
        return r ? metrics::ParseSamples(r->body) : std::map<std::string, double, std::less<>>{};
    }

    static std::string db_;
    static std::string setup_error_;
    static bool ready_;
    static StandIn* v4_;
    static StandIn* v6_;
    static StandIn* redirector_;
    static ServiceProcess* services_[kServices];
};
std::string Destinations::db_;
std::string Destinations::setup_error_;
bool Destinations::ready_ = false;
StandIn* Destinations::v4_ = nullptr;
StandIn* Destinations::v6_ = nullptr;
StandIn* Destinations::redirector_ = nullptr;
ServiceProcess* Destinations::services_[kServices] = {};

// The URL goes into the JSON unescaped, so it must hold no quotes or backslashes. The tmax of 300
// is what the test later expects as "timeout : 300ms" in the service's output.
std::string AdRequest(const std::string& ping_url, int dsp_id) {
    return R"({"id":"destinations-1","tmax":300,"imp":[{"id":"1","banner":{"w":300,"h":250}}],)"
           R"("site":{"id":"101","domain":"news.example","page":"https://news.example/a"},)"
           R"("device":{"ua":"Mozilla/5.0 (X11; Linux x86_64) Chrome/120.0","ip":"192.0.2.1","devicetype":2},)"
           R"("user":{"id":"u1"},"dsp":[{"id":)" +
           std::to_string(dsp_id) + R"(,"ver":"2.5","ping_url":")" + ping_url + R"(","at":1,"cur":["USD"]}]})";
}

std::string WinLinkTarget(const std::string& nurl) {
    customapi::CustomResponse winner;
    winner.ID = "resp-1";
    winner.Bidderid = 7;
    const std::string link = ad::WinLink(ad::LinkSettings{"127.0.0.1", 8979, kLinkKey}, winner, nurl);
    return link.substr(link.find('/', 8));
}

TEST_F(Destinations, RefusedTargetsAreNeverReachedAndListedOnesAre) {
    const std::string v4 = std::to_string(v4_->port());
    const std::string v6 = std::to_string(v6_->port());
    const auto port = [](unsigned short p) { return std::to_string(p); };
    const std::vector<Case> cases = {
        {"127.0.0.1", [&](const ServiceProcess&) { return "http://127.0.0.1:" + v4 + "/bid"; }, v4_, nullptr,
         {"loopback", "not_listed", ""}},
        {"[::1]", [&](const ServiceProcess&) { return "http://[::1]:" + v6 + "/bid"; }, v6_, nullptr,
         {"loopback", "not_listed", ""}},
        {"10.x", [](const ServiceProcess&) { return std::string("http://10.255.255.1:8080/bid"); }, nullptr, nullptr,
         {"private", "not_listed", ""}, true},
        {"169.254.169.254", [](const ServiceProcess&) { return std::string("http://169.254.169.254/latest"); },
         nullptr, nullptr, {"link_local", "not_listed", ""}, true},
        {"[::ffff:127.0.0.1]", [&](const ServiceProcess&) { return "http://[::ffff:127.0.0.1]:" + v4 + "/bid"; },
         v4_, nullptr, {"loopback", "not_listed", ""}},
        {"localhost", [&](const ServiceProcess&) { return "http://localhost:" + v4 + "/bid"; }, v4_, nullptr,
         {"loopback", "not_listed", ""}},
        {"redirect to a refused address",
         [&](const ServiceProcess&) { return "http://127.0.0.1:" + port(redirector_->port()) + "/bid"; }, v4_,
         redirector_, {"loopback", "not_listed", ""}},
        {"admin port", [&](const ServiceProcess& s) { return "http://127.0.0.1:" + port(s.admin_port) + "/rollup"; },
         nullptr, nullptr, {"own_listener", "own_listener", "own_listener"}},
        {"plain public port",
         [&](const ServiceProcess& s) { return "http://127.0.0.1:" + port(s.http_port) + "/ssp_request"; }, nullptr,
         nullptr, {"own_listener", "own_listener", "own_listener"}},
        {"TLS public port",
         [&](const ServiceProcess& s) { return "https://localhost:" + port(s.https_port) + "/ssp_request"; },
         nullptr, nullptr, {"own_listener", "own_listener", "own_listener"}},
    };

    std::map<std::string, double> refused_calls[kServices];  // reason -> expected count
    std::map<std::string, double> refused_relays[kServices];
    // Taken before the first call and in the order of services_, so that before[s] is the baseline
    // for the deltas at the end.
    std::vector<std::map<std::string, double, std::less<>>> before;
    for (auto* service : services_) {
        before.push_back(Scrape(*service));
    }
    // Each direct call takes a fresh id, so its metrics and rows can be told from the others'. Ten
    // cases on the first two services and eight on the third, where two are skipped, use 100 to
    // 127.
    int dsp_id = 100;
    struct Call {
        int service;
        bool refused;
    };
    std::map<int, Call> calls;  // by DSP id
    for (int s = 0; s < kServices; ++s) {
        ServiceProcess& service = *services_[s];
        for (const Case& c : cases) {
            const std::string reason = c.reasons[s];
            if (reason.empty() && c.skip_when_allowed) {
                continue;
            }
            SCOPED_TRACE(std::string(kServiceNames[s]) + ": " + c.name);
            const std::string url = c.url(service);
            for (const bool relay : {false, true}) {
                SCOPED_TRACE(relay ? "relayed nurl" : "ping_url");
                const int target_before = c.target ? c.target->connections() : 0;
                const int first_before = c.first ? c.first->connections() : 0;
                // Only the length matters: the new output is whatever follows it, which relies on
                // the log and stdout only growing.
                const std::string log_before = service.ServiceLog();
                const std::string out_before = service.Stdout();
                const auto started = std::chrono::steady_clock::now();
                std::optional<testsupport::RawResponse> r;
                if (relay) {
                    r = Exchange(service.http_port, Request("GET", WinLinkTarget(url)));
                } else {
                    r = Exchange(service.http_port, Request("POST", "/ssp_request", AdRequest(url, dsp_id)));
                    calls[dsp_id++] = {s, !reason.empty()};
                }
                ASSERT_TRUE(r);
                EXPECT_LT(std::chrono::steady_clock::now() - started, 2s);
                EXPECT_EQ(r->status, 200);
                EXPECT_EQ(r->body, relay ? "" : "{\"ads\":{}}\n");
                if (c.target != nullptr) {
                    EXPECT_EQ(c.target->connections() - target_before, reason.empty() ? 1 : 0);
                }
                // With only the redirector listed, it gets 1 connection while the target behind it
                // gets 0: the first hop passes and the redirect is refused. By default the first
                // hop is itself loopback, so both stay at 0.
                if (c.first != nullptr) {
                    // The redirecting stand-in is reached whenever it is allowed.
                    EXPECT_EQ(c.first->connections() - first_before, reason == "loopback" ? 0 : 1);
                }
                std::string log;
                std::string out;
                const std::string refused_line = "refused destination ";
                // Wait for this call's last traffic line even when it was let through:
                // lines are written after the answer, and a late one would otherwise
                // land in the next case's output.
                WaitFor([&] {
                    // The lambda refills both strings on each poll and the wait's result is not
                    // checked. After a timeout the expectations below run on the last text read
                    // and print it.
                    log = service.ServiceLog().substr(log_before.size());
                    out = service.Stdout().substr(out_before.size());
                    return (reason.empty() || log.find(refused_line) != std::string::npos) &&
                           out.find(relay ? "winnotice response" : "body ") != std::string::npos;
                }, 5s);
                // Calls let through stop here and are left out of the expected refusal counts.
                if (reason.empty()) {
                    EXPECT_EQ(Count(log, refused_line), 0u) << log;
                    continue;
                }
                (relay ? refused_relays : refused_calls)[s][reason] += 1;
                // What an unreachable bidder leaves, plus the line naming the refusal.
                EXPECT_EQ(Count(log, refused_line), 1u) << log;
                // The trailing newline ties each text to the end of its log line. The last branch
                // stands for "own_listener", so a new reason needs its own branch above it.
                const std::string text = reason == "loopback"       ? ": loopback address\n"
                                         : reason == "private"      ? ": private address\n"
                                         : reason == "link_local"   ? ": link-local address\n"
                                         : reason == "not_listed"   ? ": not in ORVANE_DSP_ALLOW\n"
                                                                    : ": one of this service's own listeners\n";
                EXPECT_NE(log.find(text), std::string::npos) << log;
                if (relay) {
                    EXPECT_EQ(Count(log, ": Error :  "), 1u) << log;
                    EXPECT_NE(out.find("winnotice url called\n"), std::string::npos) << out;
                    EXPECT_NE(out.find("winnotice response  no answer\n"), std::string::npos) << out;
                } else {
                    // The request line is expected even though nothing was sent, and the space
                    // after the URL keeps a longer URL from matching.
                    EXPECT_EQ(Count(log, ": REQ &{Method:POST URL:" + url + " "), 1u) << log;
                    EXPECT_EQ(Count(log, ": Error =1 "), 1u) << log;
                    EXPECT_NE(out.find("request curl called\nanother method called\ntimeout : 300ms\n"),
                              std::string::npos)
                        << out;
                    EXPECT_NE(out.find("body <nil>\n"), std::string::npos) << out;
                }
            }
        }
    }

    // No call reached one of the service's own routes: no ad request came in
    // besides the test's own, and no roll-up ran.
    for (int s = 0; s < kServices; ++s) {
        SCOPED_TRACE(kServiceNames[s]);
        const auto after = Scrape(*services_[s]);
        // A series absent from a scrape counts as 0, so a counter that first appears after the
        // calls still gives the right difference.
        const auto delta = [&](const std::string& series) {
            const auto a = after.find(series);
            const auto b = before[s].find(series);
            return (a == after.end() ? 0 : a->second) - (b == before[s].end() ? 0 : b->second);
        };
        // Reasons that never occurred are checked too, since operator[] gives 0 for them. The
        // default service should show 5 loopback, 1 private, 1 link_local and 3 own_listener; the
        // second 7 not_listed and 3 own_listener; the third 3 own_listener. Relays have the same
        // numbers.
        for (const char* reason : {"loopback", "private", "link_local", "not_listed", "own_listener"}) {
            EXPECT_EQ(delta(std::string("orvane_bidder_calls_refused_total{reason=\"") + reason + "\"}"),
                      refused_calls[s][reason])
                << reason;
            EXPECT_EQ(delta(std::string("orvane_relays_refused_total{reason=\"") + reason + "\"}"),
                      refused_relays[s][reason])
                << reason;
        }
        EXPECT_EQ(delta("orvane_ad_requests_total{outcome=\"rejected\"}"), 0);
        EXPECT_EQ(delta("orvane_rollup_runs_total"), 0);
        EXPECT_EQ(services_[s]->Stdout().find("cron started"), std::string::npos);
    }
    // Each refused call is counted as an unreachable bidder's.
    for (const auto& [id, call] : calls) {
        if (call.refused) {
            // Compared with 1 directly, without a baseline, because the id was used for a single
            // call. The scrape goes to the service that took that call.
            const std::string series =
                "orvane_dsp_answers_total{dsp=\"" + std::to_string(id) + "\",kind=\"transport_error\"}";
            const auto after = Scrape(*services_[call.service]);
            EXPECT_TRUE(after.contains(series) && after.find(series)->second == 1) << series;
        }
    }

    // As for an unreachable bidder: a request row for each call, and no
    // response row (the stand-ins that were reached answered 204).
    std::string want_requests;
    // One "id, tab, 1" line per call, refused or not, in ascending id order to match the query's
    // ORDER BY. Relays must add no rows: one for bidder 7, the id in their links, would break the
    // match.
    for (const auto& [id, call] : calls) {
        want_requests += std::to_string(id) + "\t1\n";
    }
    std::string requests;
    std::string responses;
    // Rows may reach ClickHouse some time after the answers, so the query is repeated until it
    // matches or 20 seconds pass. The responses are read after the requests in each round, so the
    // final check uses a read made once the request rows were there.
    WaitFor(
        [&] {
            requests = QueryTsv("SELECT bidderid, count() FROM " + db_ +
                                ".ssp_vx_request_stats GROUP BY bidderid ORDER BY bidderid");
            responses = QueryTsv("SELECT bidderid, count() FROM " + db_ +
                                 ".ssp_vx_response_stats GROUP BY bidderid ORDER BY bidderid");
            return requests == want_requests;
        },
        20s);
    EXPECT_EQ(requests, want_requests);
    EXPECT_EQ(responses, "");
}

// Starts a process of its own and leaves the shared services alone; the fixture adds the skip when
// the test settings are not there.
TEST_F(Destinations, AnEntryThatIsNoneOfTheFormsStopsTheStart) {
    ServiceProcess bad;
    // The first entry is valid, so one bad entry is enough to reject the whole list. The message
    // is expected to quote just that entry, without the space after the comma.
    bad.env["ORVANE_DSP_ALLOW"] = "127.0.0.1, http://dsp.example.com/bid";
    bad.Start(ORVANE_SSP_BINARY);
    // The process must end by itself with exit status 2 within the limit, rather than start with
    // part of the list.
    EXPECT_EQ(bad.WaitExit(10s), 2);
    EXPECT_NE(bad.Stderr().find("ORVANE_DSP_ALLOW: not a host name, address or range with an optional port: "
                                "\"http://dsp.example.com/bid\"\n"),
              std::string::npos)
        << bad.Stderr();
}

}  // namespace
