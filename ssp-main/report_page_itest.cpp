// The report on the running service's admin listener, over a day of demo rows
// rolled up by orvane-rollup: the page and CSV answers, refused values, and the
// page as headless Chromium draws it (screenshot for the README).

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>
#include <thread>

#include "ssp/clickConnect/test_query.h"
#include "tests/support/http_client.h"
#include "tests/support/service_process.h"
#include "tests/support/test_database.h"

namespace {

using testsupport::Exchange;
using testsupport::Request;
using testsupport::ServiceProcess;

constexpr const char* kDb = "report_page_itest";
constexpr const char* kDay = "from=2024-03-04&to=2024-03-05";
// The admin listener wants its token, as an operator's browser sends it.
constexpr const char* kAdminToken = "report-itest-admin-token";
constexpr const char* kAuthorization = "Authorization: Bearer report-itest-admin-token\r\n";

// Runs a shell command; its exit status.
int Shell(const std::string& command) { return std::system(command.c_str()); }

class ReportPage : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        auto ch = clickConnect::testing::TestAddress();
        if (!ch || testsupport::Env("ORVANE_TEST_TLS_DIR").empty()) {
            return;
        }
        std::string host;
        std::string port;
        clickConnect::SplitHostPort(*ch, host, port);
        clickConnect::testing::QueryTsv(std::string("DROP DATABASE IF EXISTS ") + kDb);
        setup_error_ = testsupport::CreateTestDatabase(kDb, ORVANE_SCHEMA_SQL);
        if (!setup_error_.empty()) {
            return;
        }
        // The demo's day of raw rows, then the roll-up of each of its hours.
        if (Shell("sed 's/START/2024-03-04 00:00:00/' " + std::string(ORVANE_DEMO_SQL) +
                  " | clickhouse-client --host " + host + " --port " + port + " --database " + kDb +
                  " --multiquery") != 0) {
            setup_error_ = "loading the demo rows failed";
            return;
        }
        for (int h = 0; h < 24; ++h) {
            char hour[32];
            std::snprintf(hour, sizeof hour, "2024-03-04 %02d:00:00", h);
            if (Shell("ORVANE_CLICKHOUSE_DATABASE=" + std::string(kDb) + " " + ORVANE_ROLLUP_BINARY +
                      " --hour '" + hour + "' >/dev/null") != 0) {
                setup_error_ = std::string("roll-up of ") + hour + " failed";
                return;
            }
        }
        service_ = new ServiceProcess;
        admin_port_ = service_->admin_port;
        service_->env["ORVANE_CLICKHOUSE_DATABASE"] = kDb;
        service_->env["ORVANE_ADMIN_TOKEN"] = kAdminToken;
        service_->Start(ORVANE_SSP_BINARY);
        if (!service_->WaitReady()) {
            setup_error_ = "service did not start: " + service_->Stderr();
            return;
        }
        for (int i = 0; i < 100 && !testsupport::PortOpen(admin_port_); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }
    void SetUp() override {
        if (!clickConnect::testing::TestAddress() || testsupport::Env("ORVANE_TEST_TLS_DIR").empty()) {
            GTEST_SKIP() << "run through scripts/test (ClickHouse and TLS folder)";
        }
        ASSERT_EQ(setup_error_, "");
        ASSERT_TRUE(testsupport::PortOpen(admin_port_)) << service_->Stderr();
    }

    static std::optional<testsupport::RawResponse> Get(const std::string& target) {
        return Exchange(admin_port_, Request("GET", target, {}, "HTTP/1.1", kAuthorization));
    }

    static inline ServiceProcess* service_ = nullptr;
    static inline unsigned short admin_port_ = 0;
    static inline std::string setup_error_;
};

std::string DataValue(const std::string& html, const std::string& id) {
    std::smatch m;
    const std::regex re("id=\"" + id + "\" data-value=\"([^\"]*)\"");
    return std::regex_search(html, m, re) ? m[1].str() : "(missing " + id + ")";
}

TEST_F(ReportPage, PageAndCsvOnTheAdminListener) {
    auto page = Get(std::string("/report?") + kDay);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->status, 200) << page->body;
    EXPECT_EQ(page->Header("content-type"), "text/html; charset=utf-8");
    EXPECT_NE(page->Header("content-security-policy").find("default-src 'none'"), std::string::npos);
    const std::string table = std::string(kDb) + ".ssp_vx_hourly_table";
    auto sum = [&](const char* column) {
        auto tsv = clickConnect::testing::QueryTsv(std::string("SELECT sum(") + column + ") FROM " + table);
        return tsv.substr(0, tsv.find('\n'));
    };
    EXPECT_EQ(DataValue(page->body, "total-requests"), sum("req_c"));
    EXPECT_EQ(DataValue(page->body, "total-wins"), sum("win_c"));
    EXPECT_NE(sum("req_c"), "0");
    EXPECT_EQ(page->body.find("pending-note"), std::string::npos);

    auto csv = Get(std::string("/report.csv?") + kDay + "&bidderid=2");
    ASSERT_TRUE(csv);
    ASSERT_EQ(csv->status, 200);
    EXPECT_EQ(csv->Header("content-type"), "text/csv; charset=utf-8");
    EXPECT_TRUE(csv->body.starts_with("hour,bidderid,zoneid,banner_type,"));
    std::istringstream lines(csv->body);
    std::size_t rows = 0;
    for (std::string line; std::getline(lines, line);) {
        if (rows++ > 0) {
            EXPECT_TRUE(line.starts_with("2024-03-04 ") && line.substr(19, 3) == ",2,")
                << line;  // DSP 2 only
        }
    }
    EXPECT_GT(rows, 24u);

    for (const char* bad :
         {"/report?bidderid=1%27%20OR%201%3D1", "/report.csv?zoneid=99999999999999999999999",
          "/report?from=2024-13-01", "/report?banner_type=video%27--", "/report?bidderid=%zz"}) {
        auto refused = Get(bad);
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 400) << bad;
        EXPECT_EQ(refused->Header("content-type"), "text/plain; charset=utf-8");
    }
    auto post = Exchange(admin_port_, Request("POST", "/report", "x", "HTTP/1.1", kAuthorization));
    ASSERT_TRUE(post);
    EXPECT_EQ(post->status, 405);
}

TEST_F(ReportPage, ChromiumDrawsTheCharts) {
    const std::filesystem::path script = ORVANE_BROWSER_TESTS "/report_page.mjs";
    if (!std::filesystem::exists(ORVANE_BROWSER_TESTS "/node_modules/playwright-core") ||
        !std::filesystem::exists("/usr/bin/chromium")) {
        GTEST_SKIP() << "needs chromium and the browser tests' npm packages (scripts/test installs both)";
    }
    const std::string shot = std::string(ORVANE_BINARY_DIR) + "/report-page.png";
    const std::string url = "http://127.0.0.1:" + std::to_string(admin_port_) + "/report?" + kDay;
    // 24 hours; five DSPs with revenue.
    const int status = Shell(std::string("ORVANE_ADMIN_TOKEN=") + kAdminToken + " node " + script.string() + " '" + url + "' " + shot + " 24 5");
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(std::filesystem::exists(shot));
    std::printf("screenshot: %s\n", shot.c_str());
}

}  // namespace
