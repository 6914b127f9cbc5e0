// What reaches the three outputs when query values and publishers' URLs carry
// line breaks, terminal escapes and bytes that are not UTF-8, and when one route
// is asked thousands of times with a long value: one line per entry, escaped,
// and no more lines of a statement per second than its rate.

#include <gtest/gtest.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "ssp/curl/mock_dsp.h"
#include "tests/support/ad_answer.h"
#include "tests/support/http_client.h"
#include "tests/support/service_process.h"
#include "tests/support/wait_for.h"
#include "tests/support/signed_links.h"
#include "tests/support/text.h"

namespace {

using testsupport::Exchange;
using testsupport::Request;
using testsupport::ServiceProcess;
using testsupport::WaitFor;
using namespace std::chrono_literals;

// How long a line may take to reach its file.
constexpr std::chrono::milliseconds kLineWait = 10s;

std::string PercentEncoded(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : value) {
        const auto c = static_cast<unsigned char>(ch);
        out += '%';
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
    }
    return out;
}

bool Available() {
    return !testsupport::Env("ORVANE_TEST_TLS_DIR").empty() && !testsupport::Env("ORVANE_REDIS_ADDR").empty();
}

// A value that, written as it is, would end the entry and start a forged one,
// clear the screen of whoever tails the output, and carry bytes that are not UTF-8.
const std::string kHostile = std::string("v\r\n2024/01/01 00:00:00 forged.cpp:1: FORGED \x1b[2J\x1b]0;t\x07 n") +
                             std::string(1, '\0') + "ul \xff\xc0\xaf end";
const std::string kEscaped = "v\\r\\n2024/01/01 00:00:00 forged.cpp:1: FORGED \\x1b[2J\\x1b]0;t\\x07 n\\x00ul \\xff\\xc0\\xaf end";

// Every entry of an output: its layout, and nothing a terminal would act on.
void ExpectOneLinePerEntry(const std::string& text, const std::regex& layout, const char* output) {
    EXPECT_TRUE(text.empty() || text.back() == '\n') << output;
    for (const std::string& line : testsupport::Lines(text)) {
        EXPECT_TRUE(std::regex_search(line, layout)) << output << ": " << line;
        EXPECT_EQ(line.find_first_of(std::string("\r\x1b\x07\x7f", 4) + std::string(1, '\0')), std::string::npos)
            << output << ": " << line;
        EXPECT_EQ(line.find("\xff"), std::string::npos) << output << ": " << line;
        EXPECT_FALSE(line.starts_with("2024/01/01 00:00:00 forged.cpp")) << output << ": " << line;
    }
}

std::string AdRequest(const std::string& ping_url) {
    return R"({"id":"log-lines-1","tmax":200,"imp":[{"id":"1","banner":{"w":300,"h":250}}],)"
           R"("site":{"id":"101","page":"https://news.example/"},"device":{"ua":"x","ip":"192.0.2.10"},)"
           R"("dsp":[{"id":1,"ver":"2.5","ping_url":)" +
           ping_url + R"(,"at":1,"cur":["USD"]}]})";
}

TEST(LogLines, HostileValuesAreEscapedOnEveryOutput) {
    if (!Available()) {
        GTEST_SKIP() << "needs the test certificate and Redis (scripts/test sets them)";
    }
    ServiceProcess service;
    service.Start(ORVANE_SSP_BINARY);
    ASSERT_TRUE(service.WaitReady()) << service.Stderr();
    const std::string value = PercentEncoded(kHostile);
    for (const std::string& target : {testsupport::SignedEventTarget("/imp_url", "zoneid=" + value),
                                      "/loss_notice?id=" + value,
                                      "/vast_wrapper?key=a-b-" + value}) {
        ASSERT_TRUE(Exchange(service.http_port, Request("GET", target))) << target;
    }
    // A publisher's bidder address with the same bytes, as JSON escapes.
    const std::string ping_url =
        R"("http://127.0.0.1:1/bid?v\r\n2024/01/01 00:00:00 forged.cpp:1: FORGED \u001b[2J\u001b]0;t\u0007 n\u0000ul end")";
    ASSERT_TRUE(Exchange(service.http_port, Request("POST", "/ssp_request", AdRequest(ping_url))));

    EXPECT_TRUE(WaitFor([&] { return service.Stdout().find("zoneid " + kEscaped + " bidderid") != std::string::npos; }, kLineWait))
        << service.Stdout();
    EXPECT_TRUE(WaitFor([&] { return service.Stderr().find(" loss " + kEscaped + "\n") != std::string::npos; }, kLineWait))
        << service.Stderr();
    const std::string logged_url = "http://127.0.0.1:1/bid?v\\r\\n2024/01/01 00:00:00 forged.cpp:1: FORGED \\x1b[2J";
    EXPECT_TRUE(WaitFor([&] { return service.ServiceLog().find(logged_url) != std::string::npos; }, kLineWait))
        << service.ServiceLog();
    service.Stop();

    const std::regex dated(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )");
    ExpectOneLinePerEntry(service.ServiceLog(), std::regex(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d [\w.-]+\.\w+:\d+: )"),
                          "service log");
    ExpectOneLinePerEntry(service.Stderr(), dated, "standard error");
    ExpectOneLinePerEntry(service.Stdout(), std::regex(".?"), "standard output");
}

// A bidder's billing URL with the same bytes (as JSON escapes in its answer):
// relaying it fails, and the failure names the URL in the service log.
TEST(LogLines, ABiddersUrlIsEscapedWhereItsRelayFailureNamesIt) {
    if (!Available()) {
        GTEST_SKIP() << "needs the test certificate and Redis (scripts/test sets them)";
    }
    const std::string hostile_url =
        R"(http://127.0.0.1:1/bill?v\r\n2024/01/01 00:00:00 forged.cpp:1: FORGED \u001b[2J\u001b]0;t\u0007 n\u0000ul end)";
    curl::testing::MockDspThread bidder([&](const curl::testing::Received&) {
        return curl::testing::Reply{
            .status = 200,
            .body = R"({"id":"b","seatbid":[{"seat":"s","bid":[{"impid":"1","price":1,"adid":"a","cid":"c",)"
                    R"("adm":"<div>ad</div>","nurl":")" +
                    hostile_url + R"(","burl":")" + hostile_url + R"("}]}]})"};
    });
    ServiceProcess service;
    service.Start(ORVANE_SSP_BINARY);
    ASSERT_TRUE(service.WaitReady()) << service.Stderr();
    const auto answer =
        Exchange(service.http_port, Request("POST", "/ssp_request", AdRequest("\"" + bidder.Url("/bid") + "\"")));
    ASSERT_TRUE(answer);
    const auto ads = testsupport::AdsOf(*answer);
    ASSERT_TRUE(ads.contains("1")) << answer->body;
    const std::string billing(ads.at("1").at("burl").as_string());
    const std::size_t path = billing.find("/billing_notice?");
    ASSERT_NE(path, std::string::npos) << billing;
    ASSERT_TRUE(Exchange(service.http_port, Request("GET", billing.substr(path))));

    const std::string logged_url = "127.0.0.1:1/bill?v\\r\\n2024/01/01 00:00:00 forged.cpp:1: FORGED \\x1b[2J";
    EXPECT_TRUE(WaitFor([&] { return service.ServiceLog().find(logged_url) != std::string::npos; }, kLineWait))
        << service.ServiceLog();
    service.Stop();
    ExpectOneLinePerEntry(service.ServiceLog(), std::regex(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d [\w.-]+\.\w+:\d+: )"),
                          "service log");
    ExpectOneLinePerEntry(service.Stdout(), std::regex(".?"), "standard output");
}

// The dropped lines an output's summaries name, of the kinds in `file` or all.
std::uint64_t Summed(const std::string& text, const std::string& file = {}) {
    static const std::regex summary(R"(log: (\d+) lines of ([\w.-]+):\d+ dropped in the last second$)");
    std::uint64_t n = 0;
    for (const std::string& line : testsupport::Lines(text)) {
        std::smatch m;
        if (std::regex_search(line, m, summary) && (file.empty() || m[2].str() == file)) {
            n += std::stoull(m[1].str());
        }
    }
    return n;
}

std::size_t CountLines(const std::string& text, const std::string& needle) {
    std::size_t n = 0;
    for (const std::string& line : testsupport::Lines(text)) {
        n += line.find(needle) != std::string::npos ? 1 : 0;
    }
    return n;
}

// orvane_log_lines_dropped_total of one output, all kinds together.
std::uint64_t DroppedOn(const std::string& metrics, const std::string& output) {
    const std::regex sample("^orvane_log_lines_dropped_total\\{output=\"" + output + "\",kind=\"[^\"]+\"\\} (\\d+)$");
    std::uint64_t n = 0;
    for (const std::string& line : testsupport::Lines(metrics)) {
        std::smatch m;
        if (std::regex_match(line, m, sample)) {
            n += std::stoull(m[1].str());
        }
    }
    return n;
}

TEST(LogLines, AFloodIsHeldToTheRateAndCounted) {
    if (!Available()) {
        GTEST_SKIP() << "needs the test certificate and Redis (scripts/test sets them)";
    }
    constexpr int kRate = 20;
    ServiceProcess service;
    service.env["ORVANE_LOG_RATE_SERVICE"] = std::to_string(kRate);
    service.env["ORVANE_LOG_RATE_STDERR"] = std::to_string(kRate);
    service.env["ORVANE_LOG_RATE_STDOUT"] = std::to_string(kRate);
    service.Start(ORVANE_SSP_BINARY);
    ASSERT_TRUE(service.WaitReady()) << service.Stderr();
    const std::size_t log_before = service.ServiceLog().size();
    const std::size_t err_before = service.Stderr().size();
    const std::size_t out_before = service.Stdout().size();

    // A refused loss link (no signature) writes to standard error twice and to the
    // service log once; a beacon to standard output once.
    const std::string value(8000, 'k');
    const auto start = std::chrono::steady_clock::now();
    int sent = 0;
    // Each beacon of its own request: a repeat would be taken once and print nothing.
    const std::string request = testsupport::FreshRequestId();
    while (sent < 4000 && std::chrono::steady_clock::now() - start < 2s) {
        const std::string beacon =
            testsupport::SignedEventTarget("/imp_url", "id=" + std::to_string(sent) + "&requestid=" + request +
                                                           "&zoneid=" + value);
        ASSERT_TRUE(Exchange(service.http_port, Request("GET", "/loss_notice?id=" + value)));
        ASSERT_TRUE(Exchange(service.http_port, Request("GET", beacon)));
        ++sent;
    }
    const auto took = std::chrono::steady_clock::now() - start;
    // The seconds the flood touched, each with its own allowance.
    const auto seconds = static_cast<std::size_t>(std::chrono::duration_cast<std::chrono::seconds>(took).count()) + 2;
    ASSERT_GT(sent, 3 * kRate) << "too few requests to go past the rate";

    std::string metrics;
    const std::string cut = std::string(1024, 'k') + "...[cut: 8000 bytes]";
    // Once the last summaries are out, what was written and what was dropped add up.
    EXPECT_TRUE(WaitFor([&] {
        const std::string err = service.Stderr().substr(err_before);
        const std::string log = service.ServiceLog().substr(log_before);
        const std::string out = service.Stdout().substr(out_before);
        return CountLines(err, " loss ") + Summed(err, "notice_handlers.cpp") == 2u * sent &&
               CountLines(log, "relay link refused") + Summed(log) == static_cast<std::size_t>(sent) &&
               CountLines(out, "zoneid ") + Summed(out) == static_cast<std::size_t>(sent);
    }, 15s)) << "sent " << sent << ": standard error " << CountLines(service.Stderr().substr(err_before), " loss ")
             << " + " << Summed(service.Stderr().substr(err_before)) << ", service log "
             << CountLines(service.ServiceLog().substr(log_before), "relay link refused") << " + "
             << Summed(service.ServiceLog().substr(log_before)) << ", standard output "
             << CountLines(service.Stdout().substr(out_before), "zoneid ") << " + "
             << Summed(service.Stdout().substr(out_before));
    const std::string err = service.Stderr().substr(err_before);
    const std::string log = service.ServiceLog().substr(log_before);
    const std::string out = service.Stdout().substr(out_before);
    EXPECT_EQ(CountLines(err, " loss " + cut), CountLines(err, " loss k"));
    EXPECT_EQ(CountLines(out, "zoneid " + cut + " bidderid"), CountLines(out, "zoneid "));
    EXPECT_GT(CountLines(out, "zoneid "), 0u);
    EXPECT_LE(CountLines(err, " loss "), 2 * kRate * seconds);
    EXPECT_LE(CountLines(log, "relay link refused"), kRate * seconds);
    EXPECT_LE(CountLines(out, "zoneid "), kRate * seconds);
    // Each line cut, so the bytes are bounded too: at most the rate's lines of about
    // a kilobyte each, plus a summary a second per kind.
    for (const auto& [name, text, kinds] :
         {std::tuple{"service log", log, 1}, {"standard error", err, 2}, {"standard output", out, 1}}) {
        EXPECT_LE(text.size(), kinds * kRate * seconds * 1200 + seconds * kinds * 200 + 4096) << name;
    }

    auto scraped = Exchange(service.admin_port, Request("GET", "/metrics"));
    ASSERT_TRUE(scraped);
    metrics = scraped->body;
    EXPECT_EQ(DroppedOn(metrics, "stderr"), Summed(err)) << metrics;
    EXPECT_EQ(DroppedOn(metrics, "service_log"), Summed(log)) << metrics;
    EXPECT_EQ(DroppedOn(metrics, "stdout"), Summed(out)) << metrics;
    EXPECT_GT(Summed(err), 0u);
    EXPECT_NE(metrics.find("orvane_log_lines_dropped_total{output=\"stderr\",kind=\"notice_handlers.cpp:"),
              std::string::npos)
        << metrics;
}

}  // namespace
