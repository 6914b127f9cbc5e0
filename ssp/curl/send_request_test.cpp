/*
 * Drives the bidder call end to end against a mock DSP and checks four things: the body handed
 * back, how the call ended, what the server received and which diagnostics lines were written.
 * Client, server and test share one io_context, which runs only inside a helper, so a test reads
 * the recorded requests and lines without locking once the helper has returned. Cases in a table
 * each build a new context, server and line capture, so counts and indexes start from zero. The
 * lines are compared by position, which makes their order part of what is tested.
 */
#include "ssp/curl/send_request.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ssp/curl/mock_dsp.h"
#include "ssp/logger/logger.h"
#include "tests/support/run_for.h"

namespace curl {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::MockDsp;
using testing::Received;
using testing::Reply;
using testing::RunTest;

// The "tmax" in this text does not set the call's time limit: the tests pass 100, 5000 or -1 as
// the argument with the same body.
const std::string kBidRequest = R"({"id":"req-1","imp":[{"id":"1"}],"tmax":300})";

// Captures the diagnostics lines of one test.
class Lines {
  public:
    // The sink keeps `this`, so the object must stay where it was built while calls run. One
    // trailing newline is cut so that lines can be compared whole.
    Lines() {
        logger::SetSinkForTesting([this](logger::Output out, std::string_view line) {
            std::string text(line);
            if (!text.empty() && text.back() == '\n') {
                text.pop_back();
            }
            (out == logger::Output::kServiceLog ? log
             : out == logger::Output::kStdOut   ? stdout_lines
                                                : stderr_lines)
                .push_back(text);
        });
    }
    // Runs before the vectors are destroyed, so no later line is written into them.
    ~Lines() { logger::SetSinkForTesting({}); }

    // Service log lines carry date, time and source before the message.
    std::vector<std::string> LogMessages() const {
        std::vector<std::string> out;
        for (const auto& l : log) {
            // Only the first ": " counts, so "x.cc:12: Error =0 parse "u": bad" gives "Error =0
            // parse "u": bad". The colons in a time have no space after them and do not match. A
            // line without the separator is kept whole.
            const auto colon = l.find(": ");
            out.push_back(colon == std::string::npos ? l : l.substr(colon + 2));
        }
        return out;
    }

    std::vector<std::string> log, stdout_lines, stderr_lines;
};

std::string Call(asio::io_context& ctx, std::string url, std::int64_t tmax, std::optional<std::int64_t> gzip,
                 std::string version = "2.5") {
    // A failed call gives the empty string, so this start value tells it apart from a call that
    // never finished.
    std::string answer = "<none>";
    // Capturing by reference is sound because RunTest returns only after the coroutine has
    // finished.
    RunTest(ctx, [&]() -> asio::awaitable<void> {
        answer = co_await SendRequest(kBidRequest, url, version, tmax, gzip);
    });
    return answer;
}

BidderCall CallWithOutcome(asio::io_context& ctx, std::string url, std::int64_t tmax) {
    BidderCall call{"<none>", CallOutcome::kAnswered};
    RunTest(ctx, [&]() -> asio::awaitable<void> {
        call = co_await SendBidRequest(kBidRequest, url, "2.5", tmax, std::nullopt);
    });
    return call;
}

TEST(SendRequest, CompressesOnlyWhenGzipIsOne) {
    struct Case {
        std::optional<std::int64_t> gzip;
        bool compressed;
    };
    // 0 and 2 show that the flag is compared with 1, not taken as true for any nonzero value.
    for (const Case& c : std::vector<Case>{{std::nullopt, false}, {0, false}, {1, true}, {2, false}}) {
        SCOPED_TRACE(c.gzip ? std::to_string(*c.gzip) : "absent");
        asio::io_context ctx;
        MockDsp dsp(ctx, testing::StandardRoute);
        Lines lines;
        EXPECT_EQ(Call(ctx, dsp.Url("/ok"), 300, c.gzip, "2.6"), R"({"id":"1"})");
        // Stops the test here when nothing arrived, since the next line indexes the first request.
        ASSERT_EQ(dsp.received().size(), 1u);
        const Received& got = dsp.received()[0];
        EXPECT_EQ(got.method, "POST");
        EXPECT_EQ(got.headers.at("x-openrtb-version"), "2.6");
        EXPECT_EQ(got.headers.at("content-length"), std::to_string(got.body.size()));
        if (c.compressed) {
            EXPECT_EQ(got.headers.at("content-encoding"), "gzip");
            EXPECT_EQ(got.headers.count("content-type"), 0u);
            EXPECT_EQ(testing::Gunzip(got.body), kBidRequest);
            ASSERT_GE(lines.stdout_lines.size(), 2u);
            // The compressed bytes, escaped: the gzip magic and one line.
            EXPECT_TRUE(lines.stdout_lines[1].starts_with("GZIP REQ: \\x1f\\x8b")) << lines.stdout_lines[1];
            EXPECT_EQ(lines.stdout_lines[1].find('\n'), std::string::npos);
        } else {
            EXPECT_EQ(got.headers.count("content-encoding"), 0u);
            EXPECT_EQ(got.headers.at("content-type"), "application/json");
            EXPECT_EQ(got.body, kBidRequest);
            ASSERT_GE(lines.stdout_lines.size(), 2u);
            EXPECT_EQ(lines.stdout_lines[1], "another method called");
        }
        ASSERT_EQ(lines.stdout_lines.size(), 4u);
        EXPECT_EQ(lines.stdout_lines[0], "request curl called");
        EXPECT_EQ(lines.stdout_lines[2], "timeout : 300ms");
        EXPECT_TRUE(lines.stdout_lines[3].starts_with("body &{Status:200")) << lines.stdout_lines[3];
        EXPECT_TRUE(lines.log.empty());
    }
}

TEST(SendRequest, TrafficLinesOffLeaveOutOnlyTheCompressedRequest) {
    asio::io_context ctx;
    MockDsp dsp(ctx, testing::StandardRoute);
    Lines lines;
    // Switched back on before the first check: a failing ASSERT leaves the function at once and
    // would keep the lines off for later tests.
    logger::SetTrafficLines(false);
    const std::string answer = Call(ctx, dsp.Url("/ok"), 300, 1);
    logger::SetTrafficLines(true);
    EXPECT_EQ(answer, R"({"id":"1"})");
    ASSERT_EQ(dsp.received().size(), 1u);
    EXPECT_EQ(testing::Gunzip(dsp.received()[0].body), kBidRequest);
    // One line fewer than with traffic lines on, so the timeout line moves from index 2 to 1.
    ASSERT_EQ(lines.stdout_lines.size(), 3u);
    EXPECT_EQ(lines.stdout_lines[0], "request curl called");
    EXPECT_EQ(lines.stdout_lines[1], "timeout : 300ms");
    EXPECT_TRUE(lines.stdout_lines[2].starts_with("body &{Status:200")) << lines.stdout_lines[2];
}

TEST(SendRequest, AnswersAreTheBodyWhateverTheStatus) {
    struct Case {
        const char* path;
        std::string answer;
        CallOutcome outcome;
    };
    // The 204 case has an empty body yet counts as answered, so an empty body alone does not mean
    // failure. The 500 page is kept as the body while the outcome reports the error.
    for (const Case& c : std::vector<Case>{{"/nocontent", "", CallOutcome::kAnswered},
                                           {"/error", "<html>oops</html>", CallOutcome::kHttpError},
                                           {"/gzip", R"({"id":"gz"})", CallOutcome::kAnswered}}) {
        asio::io_context ctx;
        MockDsp dsp(ctx, testing::StandardRoute);
        Lines lines;
        const BidderCall call = CallWithOutcome(ctx, dsp.Url(c.path), 1000);
        EXPECT_EQ(call.body, c.answer) << c.path;
        EXPECT_EQ(call.outcome, c.outcome) << c.path;
        EXPECT_TRUE(lines.log.empty()) << c.path;
    }
}

TEST(SendRequest, FailuresGiveTheEmptyAnswerAndTheirLogLines) {
    struct Case {
        std::string url;  // "@path" is the mock DSP's path
        std::int64_t tmax;
        std::vector<std::string> labels;  // service log lines start with these
        CallOutcome outcome;
    };
    // "/slow" answers after 600 ms, well past its limit of 100. "/bigchunked" declares no length,
    // so its size shows only while reading; 5000 ms keeps the time limit from ending it first. The
    // number of labels is also the exact number of log lines expected.
    const std::vector<Case> cases = {
        {"@/slow", 100, {"REQ &{Method:POST URL:", "Error =1 Timeout was reached"}, CallOutcome::kTimeout},
        {"ftp://127.0.0.1/bid", 100, {"REQ ", "Error =1 "}, CallOutcome::kTransportError},
        {"http://[::1/bid", 100, {"Error =0 parse \"http://[::1/bid\": "}, CallOutcome::kTransportError},
        {"@/bigchunked", 5000, {"Error =2 answer body larger than 4194304 bytes"}, CallOutcome::kOversized},
    };
    for (const auto& c : cases) {
        asio::io_context ctx;
        MockDsp dsp(ctx, testing::StandardRoute);
        Lines lines;
        // The mock's port is known only once it listens, so "@/slow" becomes a full URL here.
        const std::string url = c.url.starts_with("@") ? dsp.Url(c.url.substr(1)) : c.url;
        const auto start = std::chrono::steady_clock::now();
        const BidderCall call = CallWithOutcome(ctx, url, c.tmax);
        EXPECT_EQ(call.body, "") << url;
        EXPECT_EQ(call.outcome, c.outcome) << url;
        // Below the 5000 ms limit of the oversized case, so that call must end on size rather than
        // by waiting.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << url;
        const auto messages = lines.LogMessages();
        ASSERT_EQ(messages.size(), c.labels.size()) << url;
        for (std::size_t i = 0; i < messages.size(); ++i) {
            EXPECT_TRUE(messages[i].starts_with(c.labels[i])) << messages[i];
        }
    }
}

TEST(SendRequest, NegativeTmaxSetsNoLimit) {
    asio::io_context ctx;
    MockDsp dsp(ctx, testing::StandardRoute);
    Lines lines;
    // The answer takes 600 ms, so "late" arrives only if -1 is not treated as a limit already
    // passed.
    EXPECT_EQ(Call(ctx, dsp.Url("/slow"), -1, std::nullopt), "late");
    ASSERT_GE(lines.stdout_lines.size(), 3u);
    EXPECT_EQ(lines.stdout_lines[2], "timeout : -1ms");
}

TEST(SendRequest, VersionCannotInjectHeaders) {
    asio::io_context ctx;
    MockDsp dsp(ctx, testing::StandardRoute);
    Lines lines;
    // The line break would start a second header; the call must fail before any request reaches
    // the server.
    EXPECT_EQ(Call(ctx, dsp.Url("/ok"), 300, std::nullopt, "2.5\r\nX-Injected: 1"), "");
    EXPECT_TRUE(dsp.received().empty());
    const auto messages = lines.LogMessages();
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_TRUE(messages[1].starts_with("Error =1 invalid header field value"));
}

TEST(SendNotices, SendNothing) {
    asio::io_context ctx;
    MockDsp dsp(ctx, testing::StandardRoute);
    SendLNotices({dsp.Url("/loss1"), dsp.Url("/loss2")});
    SendWNotices(dsp.Url("/win"));
    // Gives a notice queued on the loop time to reach the mock; without running it, the checks
    // below would pass even if one had been started.
    testsupport::RunFor(ctx, 50ms);
    EXPECT_TRUE(dsp.received().empty());
    // Catches a connection opened without a request, which the list of received requests would not
    // show.
    EXPECT_EQ(dsp.connections(), 0);
}

}  // namespace
}  // namespace curl
