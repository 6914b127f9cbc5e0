// Starts the real binary: listeners, router answers, TLS versions, start-up failures.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "tests/support/http_client.h"
#include "tests/support/service_process.h"

namespace {

using testsupport::Exchange;
using testsupport::Request;
using testsupport::ServiceProcess;
using namespace std::chrono_literals;

// The whole home page, byte for byte: the tabs, the line breaks and the four spaces after the
// title are compared too, so a mere change of layout fails the tests.
constexpr const char* kHome =
    "<html>\n\t\t\t\t<title>Orvane API</title>    \n\t\t\t\t<body>\n\t\t\t\t\t<h1>Orvane API</h1>\n\t\t\t\t</"
    "body>\n\t\t\t</html>";

// One service process shared by the tests of this suite: it is started once, checked before each
// test and deleted at the end. The tests only send requests and read its logs, so they do not
// depend on their order.
class RunningService : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Without the TLS folder the pointer stays null, which SetUp takes as the sign to skip.
        if (testsupport::Env("ORVANE_TEST_TLS_DIR").empty()) {
            return;
        }
        service_ = new ServiceProcess;
        service_->env["ORVANE_LOADERIO_TOKEN"] = "0123456789abcdef0123456789abcdef";
        service_->env["ORVANE_PUBLIC_HOST"] = "ads.test";
        service_->Start(ORVANE_SSP_BINARY);
        // Only stored here; SetUp asserts it, so a service that did not come up fails each test
        // and shows its standard error.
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
    // Static because GoogleTest makes a new fixture object for each test, while the process has to
    // last for the whole suite.
    static ServiceProcess* service_;
    static bool ready_;
};
ServiceProcess* RunningService::service_ = nullptr;
bool RunningService::ready_ = false;

// Covers the four pairs of port and HTTP version. "close" is expected even for HTTP/1.1, where
// connections persist by default.
TEST_F(RunningService, HomePageOnBothPortsWithConnectionClose) {
    for (bool tls : {false, true}) {
        for (const char* version : {"HTTP/1.1", "HTTP/1.0"}) {
            SCOPED_TRACE(std::string(tls ? "tls " : "plain ") + version);
            auto port = tls ? service_->https_port : service_->http_port;
            auto r = Exchange(port, Request("GET", "/", {}, version), tls);
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, 200);
            EXPECT_EQ(r->Header("connection"), "close");
            EXPECT_EQ(r->Header("content-type"), "text/html; charset=utf-8");
            EXPECT_EQ(r->body, kHome);
        }
    }
    auto post = Exchange(service_->http_port, Request("POST", "/", "ignored"));
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 200);
    EXPECT_EQ(post->body, kHome);
}

TEST_F(RunningService, RouterAnswers) {
    // Empty `location` and `body` values are compared like the others, so a 301 must come with an
    // empty body and a 200 without a redirect target. The two 301 rows show path cleaning:
    // "//imp_url?x=1" loses a slash but keeps its query, and "/a/../" collapses to "/".
    const struct {
        std::string method;
        std::string target;
        int status;
        std::string location;
        std::string body;
    } cases[] = {
        {"GET", "/loaderio-0123456789abcdef0123456789abcdef.txt", 200, "",
         "loaderio-0123456789abcdef0123456789abcdef"},
        {"GET", "/loaderio-0123456789abcdef0123456789abcdef", 200, "",
         "loaderio-0123456789abcdef0123456789abcdef"},
        {"GET", "/loaderio-0123456789abcdef0123456789abcdef.html", 200, "",
         "loaderio-0123456789abcdef0123456789abcdef"},
        {"POST", "/loaderio-0123456789abcdef0123456789abcdef.txt", 405, "", ""},
        {"GET", "/nowhere", 404, "", "404 page not found\n"},
        {"GET", "//imp_url?x=1", 301, "/imp_url?x=1", ""},
        {"GET", "/a/../", 301, "/", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        auto r = Exchange(service_->http_port, Request(c.method, c.target));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        EXPECT_EQ(r->Header("location"), c.location);
        EXPECT_EQ(r->body, c.body);
        EXPECT_EQ(r->Header("connection"), "close");
    }
}

TEST_F(RunningService, LimitsOnHeadersAndBodies) {
    // The declared length is one byte over 1 MiB (1048576) but only three bytes follow, so the 413
    // has to come from the header, without waiting for the rest.
    auto big_body = Exchange(service_->http_port,
                             "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 1048577\r\n\r\nabc");
    ASSERT_TRUE(big_body);
    EXPECT_EQ(big_body->status, 413);

    // A chunked body declares no total, so the limit has to be applied to the data as it arrives.
    // Each chunk is 0x10000 = 65536 bytes: 16 of them would be exactly 1 MiB, and 17 make 1114112,
    // which is over it.
    std::string chunked = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
    std::string chunk(64 * 1024, 'a');
    for (int i = 0; i < 17; ++i) {
        chunked += "10000\r\n" + chunk + "\r\n";
    }
    chunked += "0\r\n\r\n";
    auto big_chunked = Exchange(service_->http_port, chunked);
    ASSERT_TRUE(big_chunked);
    EXPECT_EQ(big_chunked->status, 413);

    // One header value of 70 * 1024 = 71680 bytes: oversized headers get 431, not the 413 used for
    // bodies.
    auto big_header = Exchange(service_->http_port,
                               "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70 * 1024, 'b') + "\r\n\r\n");
    ASSERT_TRUE(big_header);
    EXPECT_EQ(big_header->status, 431);

    auto expect = Exchange(service_->http_port,
                           "POST / HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\nhi");
    ASSERT_TRUE(expect);
    EXPECT_EQ(expect->status, 100);  // the interim answer comes first
    // Exchange takes the interim 100 as the answer, so the final response is found as raw text in
    // what it returns as the body.
    EXPECT_NE(expect->body.find("HTTP/1.1 200 OK"), std::string::npos);
}

TEST_F(RunningService, TlsOnlyFromVersion13) {
    std::string error;
    // The TLS 1.2 attempt must end with no answer and an error text. The same request over TLS 1.3
    // then succeeds, which shows that the version was refused and not the port.
    auto old = Exchange(service_->https_port, Request("GET", "/"), true, TLS1_2_VERSION, &error);
    EXPECT_FALSE(old);
    EXPECT_FALSE(error.empty());
    auto current = Exchange(service_->https_port, Request("GET", "/"), true, TLS1_3_VERSION);
    ASSERT_TRUE(current);
    EXPECT_EQ(current->status, 200);
}

TEST_F(RunningService, StartLineInServiceLogAndStandardError) {
    // The searches below add the newline to pin the end of the port number: without it, port 4433
    // would also be found in 44330.
    const std::string line = "Server started at https://ads.test:" + std::to_string(service_->https_port);
    EXPECT_NE(service_->ServiceLog().find("main.cpp:"), std::string::npos);
    EXPECT_NE(service_->ServiceLog().find(line + "\n"), std::string::npos) << service_->ServiceLog();
    EXPECT_NE(service_->Stderr().find(line + "\n"), std::string::npos) << service_->Stderr();
}

// The separation is checked both ways: the admin port does not know "/", and neither public port
// knows "/healthz".
TEST_F(RunningService, AdminRoutesOnlyOnTheAdminListener) {
    auto r = Exchange(service_->admin_port, Request("GET", "/healthz"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "ok");
    r = Exchange(service_->admin_port, Request("GET", "/"));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "tls" : "plain");
        r = Exchange(tls ? service_->https_port : service_->http_port, Request("GET", "/healthz"), tls);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404);
    }
}

TEST(StartupFailure, AdminAddressRefused) {
    if (testsupport::Env("ORVANE_TEST_TLS_DIR").empty()) {
        GTEST_SKIP() << "ORVANE_TEST_TLS_DIR not set (run through scripts/test)";
    }
    for (bool public_port : {false, true}) {
        SCOPED_TRACE(public_port ? "a public port" : "not an address");
        ServiceProcess p;
        // The ports are already chosen when ServiceProcess is constructed, so the plain one can be
        // put into the settings before the start.
        p.env["ORVANE_ADMIN_ADDR"] = public_port ? ":" + std::to_string(p.http_port) : "localhost";
        p.Start(ORVANE_SSP_BINARY);
        auto status = p.WaitExit(20s);
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 2);
        EXPECT_NE(p.Stderr().find("ORVANE_ADMIN_ADDR"), std::string::npos) << p.Stderr();
    }
}

// Each row breaks one thing in an otherwise complete setup, with a new process and workspace
// settings, so the exit status and the message can be traced to that one cause.
TEST(StartupFailure, ExitStatusTwo) {
    if (testsupport::Env("ORVANE_TEST_TLS_DIR").empty()) {
        GTEST_SKIP() << "ORVANE_TEST_TLS_DIR not set (run through scripts/test)";
    }
    const struct {
        const char* name;
        std::string drop_var;
        bool remove_log_dir;
        bool occupy_plain_port;
        bool blocker_shares_port;  // as another copy of the service would
        std::string stderr_text;
    } cases[] = {
        {"log folder missing", "", true, false, false, "log/ssp.log: No such file or directory"},
        {"plain port taken", "", false, true, false, "listen tcp :"},
        {"plain port taken by a port-sharing listener", "", false, true, true, "listen tcp :"},
        {"auction price key missing", "ORVANE_AUCTION_PRICE_KEY", false, false, false, "ORVANE_AUCTION_PRICE_KEY"},
        {"openrtb price key missing", "ORVANE_OPENRTB_PRICE_KEY", false, false, false, "ORVANE_OPENRTB_PRICE_KEY"},
        {"link key missing", "ORVANE_LINK_KEY", false, false, false, "ORVANE_LINK_KEY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ServiceProcess p;
        if (!c.drop_var.empty()) {
            p.env.erase(c.drop_var);
        }
        // rmdir removes only an empty folder, so this has to come before the service starts and
        // writes its log there.
        if (c.remove_log_dir) {
            ::rmdir((p.workspace + "/log").c_str());
        }
        int blocker = -1;
        if (c.occupy_plain_port) {
            blocker = ::socket(AF_INET, SOCK_STREAM, 0);
            const int on = 1;
            // SO_REUSEPORT has to be set before bind. Linux lets two sockets share a port when
            // both set it, so in this row a service relying on such a bind alone would start
            // beside the blocker; it must still report the port as taken.
            if (c.blocker_shares_port) {
                ASSERT_EQ(::setsockopt(blocker, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on), 0);
            }
            // The zeroed address is INADDR_ANY, so the port is taken on all IPv4 interfaces.
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(p.http_port);
            ASSERT_EQ(::bind(blocker, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
            ASSERT_EQ(::listen(blocker, 1), 0);
        }
        p.Start(ORVANE_SSP_BINARY);
        auto status = p.WaitExit(20s);
        // Closed before the assertions, because a failing ASSERT_TRUE returns from the test at
        // once and would leave the socket open.
        if (blocker >= 0) {
            ::close(blocker);
        }
        ASSERT_TRUE(status);
        EXPECT_EQ(*status, 2);
        EXPECT_NE(p.Stderr().find(c.stderr_text), std::string::npos) << p.Stderr();
        // No partial start may remain: the TLS port must be closed too, even when only the plain
        // port was the trouble.
        EXPECT_FALSE(testsupport::PortOpen(p.https_port));
    }
}

// Asking for help ends with 0, an unknown flag with 2. Standard error is compared whole, so one
// extra line printed before the flags are handled would fail this test.
TEST(CommandLine, HelpAndUnknownFlag) {
    ServiceProcess help;
    help.Start(ORVANE_SSP_BINARY, {"-h"});
    EXPECT_EQ(help.WaitExit(10s), 0);
    EXPECT_EQ(help.Stderr(), std::string("Usage of ") + ORVANE_SSP_BINARY + ":\n");

    ServiceProcess bad;
    bad.Start(ORVANE_SSP_BINARY, {"-port=1"});
    EXPECT_EQ(bad.WaitExit(10s), 2);
    EXPECT_EQ(bad.Stderr(), std::string("flag provided but not defined: -port\nUsage of ") + ORVANE_SSP_BINARY +
                                ":\n");
}

}  // namespace
