// The README's first steps as a newcomer takes them: "Run it" (scripts/run in a
// terminal, then its two curl calls) and "Your first auction" (the two stand-in
// bidders as started there, the curl call, and the answer compared with the one
// shown). Commands and answer are read from README.md; the test only moves the
// ports to free ones and runs the build under test (ORVANE_BUILD), so nothing
// on this machine's default ports is used or disturbed.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <utility>

#include "tests/support/command.h"
#include "tests/support/readme_blocks.h"
#include "tests/support/service_process.h"
#include "tests/support/wait_for.h"

namespace {

using namespace std::chrono_literals;
using testsupport::CodeBlocks;
using testsupport::Lines;
using testsupport::ReplaceAll;

const std::string kSource = ORVANE_SOURCE_DIR;

// What differs from run to run in an answer: the request id, the beacon's issue
// time and the link signatures.
std::string Masked(const std::string& answer, int* masked = nullptr) {
    static const std::regex kVarying(
        "(requestid=)[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}|(sig=)[0-9a-f]{64}|"
        "(\\\\u0026t=)[0-9]+");
    int n = 0;
    std::string out;
    auto from = answer.cbegin();
    for (std::sregex_iterator it(answer.begin(), answer.end(), kVarying), end; it != end; ++it, ++n) {
        out.append(from, (*it)[0].first);
        out += (*it)[1].matched ? "requestid=*" : (*it)[2].matched ? "sig=*" : "\\u0026t=*";
        from = (*it)[0].second;
    }
    out.append(from, answer.cend());
    if (masked != nullptr) {
        *masked = n;
    }
    return out;
}

// scripts/run leaves its Redis and ClickHouse running for the next start; these
// are the test's, in its own workspace, and go with it.
struct Workspace {
    std::string dir = testsupport::MakeTempDir("readme-run-");
    ~Workspace() {
        for (const char* pidfile : {"/clickhouse/clickhouse.pid", "/redis/redis.pid"}) {
            const std::string text = testsupport::ReadText(dir + pidfile);
            if (const pid_t pid = text.empty() ? 0 : std::stoi(text); pid > 0) {
                ::kill(pid, SIGTERM);
                if (!testsupport::WaitFor([&] { return !testsupport::LiveProcess(pid); }, 20s, 100ms)) {
                    ::kill(pid, SIGKILL);
                }
            }
        }
        std::filesystem::remove_all(dir);
    }
};

TEST(ReadmeWalkthrough, RunItAndTheFirstAuction) {
    const std::string readme = testsupport::ReadText(kSource + "/README.md");
    const auto run_it = CodeBlocks(readme, "## Run it (fresh Debian 12, as root)");
    const auto auction = CodeBlocks(readme, "## Your first auction");
    ASSERT_GE(run_it.size(), 2u) << "README: \"Run it\" lost its command or its curl calls";
    ASSERT_EQ(run_it[0], "scripts/run");
    ASSERT_EQ(auction.size(), 3u)
        << "README: \"Your first auction\" should show the bidders, the call, the answer";

    Workspace ws;
    const unsigned short http = testsupport::FreePort();
    const unsigned short https = testsupport::FreePort();
    auto env = testsupport::EnvironmentWithoutSettings();
    env.erase("DISPLAY");
    env["ORVANE_BUILD"] = ORVANE_BINARY_DIR;
    env["ORVANE_WORKSPACE"] = ws.dir;
    env["ORVANE_HTTP_PORT"] = std::to_string(http);
    env["ORVANE_HTTPS_PORT"] = std::to_string(https);
    env["ORVANE_ADMIN_ADDR"] = "127.0.0.1:" + std::to_string(testsupport::FreePort());
    env["ORVANE_REDIS_ADDR"] = "127.0.0.1:" + std::to_string(testsupport::FreePort());
    env["ORVANE_CLICKHOUSE_ADDR"] = "127.0.0.1:" + std::to_string(testsupport::FreePort());
    // The README's addresses of the service, each to the free port standing in for it.
    const std::vector<std::pair<std::string, std::string>> service_ports = {
        {"localhost:5665/", "localhost:" + std::to_string(http) + "/"},
        {"localhost:8979/", "localhost:" + std::to_string(https) + "/"},
    };
    const auto moved_text = [&](std::string text) {
        for (const auto& [from, to] : service_ports) {
            text = ReplaceAll(text, from, to);
        }
        return text;
    };

    testsupport::TerminalProcess service(run_it[0], env, kSource);
    const auto listening = [&] { return testsupport::PortOpen(http) && testsupport::PortOpen(https); };
    testsupport::WaitFor([&] { return listening() || service.WaitExit(0ms); }, 180s, 200ms);
    ASSERT_TRUE(listening()) << "scripts/run did not start the service:\n" << service.Output();

    for (const auto& call : Lines(run_it[1])) {
        const std::string command = moved_text(call);
        ASSERT_NE(command, call) << "no port of the README moved in: " << call;
        const auto r = testsupport::RunCommand(command, env, kSource, 20s);
        EXPECT_EQ(r.status, 0) << command << "\n" << r.err;
        EXPECT_FALSE(r.out.empty()) << command;
    }

    // The stand-in bidders, started as the README starts them, on free ports.
    std::vector<std::unique_ptr<testsupport::TerminalProcess>> bidders;
    std::vector<std::pair<std::string, std::string>> bidder_ports;
    static const std::regex kPort("--port ([0-9]+)");
    for (std::string line : Lines(auction[0])) {
        std::smatch port;
        ASSERT_TRUE(line.ends_with(" &") && std::regex_search(line, port, kPort)) << line;
        const std::string readme_port = port[1];
        const unsigned short free = testsupport::FreePort();
        bidder_ports.emplace_back("127.0.0.1:" + readme_port + "/",
                                  "127.0.0.1:" + std::to_string(free) + "/");
        line = ReplaceAll(line.substr(0, line.size() - 2), "--port " + readme_port,
                          "--port " + std::to_string(free));
        ASSERT_TRUE(line.starts_with("build/")) << line;
        line = std::string(ORVANE_BINARY_DIR) + line.substr(5);
        bidders.push_back(std::make_unique<testsupport::TerminalProcess>("exec " + line, env, kSource));
        ASSERT_TRUE(testsupport::WaitFor([&] { return testsupport::PortOpen(free); }, 20s))
            << line << "\n"
            << bidders.back()->Output();
    }

    // examples/ad-request.json names the bidders at the README's ports: a copy names them at the free ones.
    const std::string request_path = ws.dir + "/ad-request.json";
    {
        std::string request = testsupport::ReadText(kSource + "/examples/ad-request.json");
        for (const auto& [from, to] : bidder_ports) {
            int found = 0;
            request = ReplaceAll(request, from, to, &found);
            ASSERT_EQ(found, 1) << "examples/ad-request.json should name " << from << " once";
        }
        std::ofstream(request_path) << request;
    }
    int named = 0;
    const std::string call =
        ReplaceAll(moved_text(auction[1]), "@examples/ad-request.json", "@" + request_path, &named);
    ASSERT_EQ(named, 1) << auction[1];
    const auto answer = testsupport::RunCommand(call, env, kSource, 20s);
    ASSERT_EQ(answer.status, 0) << call << "\n" << answer.err;

    // "the real answer is one line ending in a line feed"
    const std::string shown = testsupport::Unwrapped(auction[2]) + "\n";
    int varying_shown = 0;
    int varying_real = 0;
    EXPECT_EQ(Masked(answer.out, &varying_real), Masked(shown, &varying_shown))
        << "the answer differs from the one README.md shows\nservice output:\n"
        << service.Output();
    EXPECT_EQ(varying_shown, 5)
        << "the shown answer should carry its request id twice (beacon and billing link), one issue time and two "
           "signatures";
    EXPECT_EQ(varying_real, 5);

    // Ctrl-C in scripts/run's terminal ends the service.
    service.PressCtrlC();
    EXPECT_TRUE(service.WaitExit(30s)) << service.Output();
    EXPECT_FALSE(testsupport::PortOpen(http));
}

}  // namespace
