// The README's report demo, examples/report-demo, as a newcomer runs it: on its
// own Redis and ClickHouse whatever the environment names (here settings that
// point at servers nobody runs, so a tool that strays to them fails the run),
// with --no-serve its table equal to the roll-up's figures, and Ctrl-C in its
// terminal stopping every server it started. The roll-up and report tools name
// the server they cannot reach.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "ssp/report/text_format.h"
#include "tests/support/command.h"
#include "tests/support/readme_blocks.h"
#include "tests/support/service_process.h"
#include "tests/support/wait_for.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Environment;

const std::string kSource = ORVANE_SOURCE_DIR;
const std::string kBuild = ORVANE_BINARY_DIR;

// The demo's command as the README gives it.
std::string DemoCommand() {
    const auto blocks = testsupport::CodeBlocks(testsupport::ReadText(kSource + "/README.md"),
                                                "## See the business: the hourly report");
    for (const auto& block : blocks) {
        if (block.starts_with("examples/report-demo")) {
            return block;
        }
    }
    return "";
}

std::string ClosedAddress() { return "127.0.0.1:" + std::to_string(testsupport::FreePort()); }

// A newcomer's environment, plus settings naming a Redis and a ClickHouse that do
// not answer: the demo must use its own whatever these say.
Environment DemoEnvironment() {
    auto env = testsupport::EnvironmentWithoutSettings();
    env.erase("DISPLAY");
    env.erase("WAYLAND_DISPLAY");
    env["ORVANE_BUILD"] = kBuild;
    env["ORVANE_REDIS_ADDR"] = ClosedAddress();
    env["ORVANE_CLICKHOUSE_ADDR"] = ClosedAddress();
    env["ORVANE_CLICKHOUSE_DATABASE"] = "elsewhere";
    return env;
}

// The demo's servers, from its line "Redis on 127.0.0.1:R, ClickHouse on 127.0.0.1:C (under DIR)".
struct DemoServers {
    std::string dir;
    std::string redis_port;
    std::string clickhouse_port;

    static DemoServers From(const std::string& output) {
        static const std::regex kLine(
            R"(Redis on 127\.0\.0\.1:(\d+), ClickHouse on 127\.0\.0\.1:(\d+) \(under (\S+)\))");
        std::smatch m;
        if (!std::regex_search(output, m, kLine)) {
            return {};
        }
        return {m[3], m[1], m[2]};
    }

    /// Pids of the pidfiles the demo's servers write.
    std::vector<pid_t> Pids() const {
        std::vector<pid_t> pids;
        for (const char* pidfile : {"/clickhouse/clickhouse.pid", "/redis/redis.pid"}) {
            const std::string text = testsupport::ReadText(dir + pidfile);
            if (!text.empty()) {
                pids.push_back(std::stoi(text));
            }
        }
        return pids;
    }
};

// Whether every one of `processes` ended within `limit`.
bool EndedWithin(const std::set<testsupport::ProcessId>& processes, std::chrono::milliseconds limit) {
    return testsupport::WaitFor(
        [&] { return std::none_of(processes.begin(), processes.end(), testsupport::StillRunning); }, limit,
        100ms);
}

// Ends what a demo left running (the test's own clean-up, whatever the demo did).
void StopLeftovers(const DemoServers& servers, const std::set<testsupport::ProcessId>& known = {}) {
    std::set<testsupport::ProcessId> all = known;
    for (pid_t pid : servers.dir.empty() ? std::vector<pid_t>{} : servers.Pids()) {
        if (auto p = testsupport::LiveProcess(pid)) {
            all.insert(*p);
        }
    }
    for (const auto& p : all) {
        if (testsupport::StillRunning(p)) {
            ::kill(p.pid, SIGTERM);
        }
    }
    EndedWithin(all, 20s);
    for (const auto& p : all) {
        if (testsupport::StillRunning(p)) {
            ::kill(p.pid, SIGKILL);
        }
    }
    if (!servers.dir.empty() && servers.dir.starts_with("/tmp/orvane-report-demo.")) {
        std::filesystem::remove_all(servers.dir);
    }
}

std::string Query(const DemoServers& servers, const std::string& sql) {
    const auto r = testsupport::RunCommand(
        "clickhouse-client --port " + servers.clickhouse_port + " --database Orvane --query \"" + sql + "\"",
        testsupport::EnvironmentWithoutSettings(), kSource, 30s);
    return r.status == 0 ? r.out : "ERROR " + r.err;
}

// The rows of the totals table whose header starts with `first` ("DSP"), each cell
// apart, up to the blank line that ends it.
std::vector<std::vector<std::string>> TableRows(const std::string& out, const std::string& first) {
    std::vector<std::vector<std::string>> rows;
    bool inside = false;
    for (const auto& line : testsupport::Lines(out)) {
        if (!inside) {
            inside = line.starts_with(first + " ");
            continue;
        }
        if (line.empty()) {
            break;
        }
        std::vector<std::string> cells;
        std::istringstream in(line);
        for (std::string cell; in >> cell;) {
            cells.push_back(cell);
        }
        rows.push_back(cells);
    }
    return rows;
}

TEST(ReportDemo, NoServeRollsUpOnItsOwnServers) {
    const std::string command = DemoCommand();
    ASSERT_EQ(command, "examples/report-demo") << "README: the report demo's command moved";
    const auto r = testsupport::RunCommand(command + " --no-serve", DemoEnvironment(), kSource, 240s);
    const auto servers = DemoServers::From(r.err);
    struct Cleanup {
        const DemoServers& servers;
        ~Cleanup() { StopLeftovers(servers); }
    } cleanup{servers};
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    ASSERT_FALSE(servers.dir.empty()) << r.err;
    EXPECT_EQ(r.out.find("not rolled up yet"), std::string::npos) << r.out;

    // Each of the 24 roll-ups took its lease in the demo's Redis.
    const auto stats = testsupport::RunCommand("redis-cli -p " + servers.redis_port + " INFO commandstats",
                                               testsupport::EnvironmentWithoutSettings(), kSource, 10s);
    EXPECT_NE(stats.out.find("cmdstat_set:calls=24,"), std::string::npos) << stats.out;

    // The table shows the report rows of the range it names, which hold all 24 hours.
    std::smatch range;
    static const std::regex kRange(R"(range (\S+ \S+) to (\S+ \S+) \(not included\))");
    ASSERT_TRUE(std::regex_search(r.out, range, kRange)) << r.out;
    const std::string where = " WHERE time >= '" + range[1].str() + "' AND time < '" + range[2].str() + "'";
    EXPECT_EQ(Query(servers, "SELECT uniqExact(time) FROM ssp_vx_hourly_table" + where), "24\n");
    const std::string per_dsp =
        Query(servers,
              "SELECT bidderid, sum(req_c), sum(res_c), sum(win_c), sum(imp_c), toFloat64(sum(won_p)) FROM "
              "ssp_vx_hourly_table" +
                  where + " GROUP BY bidderid WITH TOTALS ORDER BY bidderid FORMAT TSV");
    std::vector<std::vector<std::string>> want;
    bool totals = false;
    for (const auto& line : testsupport::Lines(per_dsp)) {
        if (line.empty()) {
            totals = true;  // the line after the blank one
            continue;
        }
        std::istringstream in(line);
        std::string dsp;
        std::uint64_t counts[4];
        double revenue = 0;
        ASSERT_TRUE(in >> dsp >> counts[0] >> counts[1] >> counts[2] >> counts[3] >> revenue) << per_dsp;
        std::vector<std::string> row{totals ? "all" : dsp};
        for (auto c : counts) {
            row.push_back(report::GroupedCount(c));
        }
        row.push_back(report::Money(revenue));
        want.push_back(row);
    }
    ASSERT_EQ(want.size(), 6u) << "five DSPs and the total: " << per_dsp;
    auto shown = TableRows(r.out, "DSP");
    for (auto& row : shown) {
        row.resize(std::min<std::size_t>(row.size(), 6));  // the rates are derived
    }
    EXPECT_EQ(shown, want) << r.out;
}

// What the two tools say with one server missing; the other is scripts/test's.
TEST(ReportTools, NameTheServerTheyCannotReach) {
    const std::string redis = testsupport::Env("ORVANE_REDIS_ADDR");
    const std::string clickhouse = testsupport::Env("ORVANE_CLICKHOUSE_ADDR");
    if (redis.empty() || clickhouse.empty()) {
        GTEST_SKIP() << "ORVANE_REDIS_ADDR / ORVANE_CLICKHOUSE_ADDR not set (run through scripts/test)";
    }
    const std::string closed = ClosedAddress();
    struct Case {
        std::string tool;
        std::string redis;
        std::string clickhouse;
        std::string said;  // on standard error
        std::string not_said;
    };
    const Case cases[] = {
        {"orvane-rollup --hour '2020-01-01 00:00:00'", closed, clickhouse,
         "cannot reach Redis at " + closed + " (ORVANE_REDIS_ADDR): ", "ClickHouse"},
        {"orvane-rollup --hour '2020-01-01 00:00:00'", redis, closed,
         "cannot reach ClickHouse at " + closed + " (ORVANE_CLICKHOUSE_ADDR): connect: ", "Redis"},
        {"orvane-rollup --hour '2020-01-01 00:00:00'", closed, closed, "cannot reach Redis at " + closed,
         "cron started"},
        {"orvane-report", redis, closed,
         "orvane-report: cannot reach ClickHouse at " + closed + " (ORVANE_CLICKHOUSE_ADDR): connect: ",
         "Redis"},
    };
    for (const auto& c : cases) {
        auto env = testsupport::EnvironmentWithoutSettings();
        env["ORVANE_REDIS_ADDR"] = c.redis;
        env["ORVANE_CLICKHOUSE_ADDR"] = c.clickhouse;
        const auto r = testsupport::RunCommand(kBuild + "/ssp-main/" + c.tool, env, kSource, 30s);
        const std::string label = c.tool + " with Redis " + c.redis + ", ClickHouse " + c.clickhouse;
        EXPECT_EQ(r.status, 1) << label;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << label << "\n" << r.err;
        EXPECT_EQ((r.err + r.out).find(c.not_said), std::string::npos) << label << "\n" << r.err << r.out;
    }
}

// Ctrl-C in the demo's terminal, at the moment its output shows `moment`: the demo
// ends, and with it every process it started (its session's, the servers of its
// pidfiles, anything running from its folder).
class ReportDemoCtrlC : public ::testing::TestWithParam<std::string> {};

TEST_P(ReportDemoCtrlC, StopsEverythingItStarted) {
    const std::string command = DemoCommand();
    ASSERT_FALSE(command.empty());
    testsupport::TerminalProcess demo(command, DemoEnvironment(), kSource);
    ASSERT_TRUE(demo.WaitForOutput("(under ", 120s)) << demo.Output();
    const auto servers = DemoServers::From(demo.Output());
    std::set<testsupport::ProcessId> started;
    struct Cleanup {
        const DemoServers& servers;
        std::set<testsupport::ProcessId>& started;
        ~Cleanup() { StopLeftovers(servers, started); }
    } cleanup{servers, started};
    ASSERT_FALSE(servers.dir.empty()) << demo.Output();
    ASSERT_TRUE(demo.WaitForOutput(GetParam(), 240s)) << demo.Output();

    for (const auto& p : testsupport::ProcessesOfSession(demo.pid())) {
        started.insert(p);
    }
    for (pid_t pid : servers.Pids()) {
        if (auto p = testsupport::LiveProcess(pid)) {
            started.insert(*p);
        }
    }
    // ClickHouse's watchdog and server both run with the demo's configuration file.
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") == std::string::npos) {
            const pid_t pid = std::stoi(name);
            if (testsupport::CommandLine(pid).find(servers.dir) != std::string::npos) {
                if (auto p = testsupport::LiveProcess(pid)) {
                    started.insert(*p);
                }
            }
        }
    }
    ASSERT_GE(started.size(), 3u) << "the demo's shell, Redis and ClickHouse at least";
    std::map<pid_t, std::string> names;
    for (const auto& p : started) {
        names[p.pid] = testsupport::CommandLine(p.pid);
    }

    demo.PressCtrlC();
    const auto status = demo.WaitExit(90s);
    ASSERT_TRUE(status) << "the demo did not end on Ctrl-C:\n" << demo.Output();
    EXPECT_EQ(*status, 130) << demo.Output();
    // The demo waits for its servers to end before it does; a moment more for any
    // that an ending server leaves behind.
    EndedWithin(started, 10s);
    for (const auto& p : started) {
        EXPECT_FALSE(testsupport::StillRunning(p)) << "left running: " << p.pid << " " << names[p.pid];
    }
    EXPECT_FALSE(std::filesystem::exists(servers.dir)) << servers.dir;
}

INSTANTIATE_TEST_SUITE_P(Moments, ReportDemoCtrlC,
                         ::testing::Values("==> rolling up every hour", "==> report: http://"),
                         [](const auto& info) {
                             return info.index == 0 ? "WhileRollingUp" : "WhileServing";
                         });

}  // namespace
