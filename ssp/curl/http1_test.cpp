/*
 * Runs tables of URLs, headers and raw server bytes through the HTTP/1.1 client pieces and
 * compares the results with exact expected values. The request side is covered by DirectTarget,
 * whose parsed target is what WriteHead turns into a request head. The answer side goes through
 * the Read helper, which hands the bytes to a ResponseReader in small pieces and may then signal
 * the end of the connection. Cases carry a name or their URL into the failure message, since the
 * tables share one loop body.
 */
#include "ssp/curl/http1.h"

#include <gtest/gtest.h>

namespace curl::http1 {
namespace {

TEST(DirectTarget, ServesPlainHttpUrlsAndLeavesTheRestToLibcurl) {
    // Refused URLs give only the first two fields; aggregate initialisation leaves the remaining
    // pointers null.
    struct Case {
        const char* url;
        const char* host;  // nullptr: left to libcurl
        const char* port;
        const char* host_header;
        const char* path;
    };
    const Case cases[] = {
        {"http://dsp.example/bid", "dsp.example", "80", "dsp.example", "/bid"},
        {"HTTP://dsp.example:8080/bid?x=1&y=%20#frag", "dsp.example", "8080", "dsp.example:8080", "/bid?x=1&y=%20"},
        {"http://127.0.0.1:80", "127.0.0.1", "80", "127.0.0.1", "/"},
        {"http://[::1]:9000/b", "::1", "9000", "[::1]:9000", "/b"},
        {"http://h?q", "h", "80", "h", "/?q"},
        {"https://dsp.example/bid", nullptr},
        {"http://user:pw@dsp.example/bid", nullptr},
        {"http://dsp.example/a b", nullptr},
        {"http://dsp.example/a/../b", nullptr},  // libcurl removes dot segments
        {"http://dsp.example:/bid", nullptr},
        {"http://dsp.example:99999/bid", nullptr},
        {"http://bücher.example/", nullptr},
        {"http://[::1/", nullptr},
        {"http:///bid", nullptr},
    };
    for (const auto& c : cases) {
        const auto t = DirectTarget(c.url);
        ASSERT_EQ(t.has_value(), c.host != nullptr) << c.url;
        // This guard is needed because the expected strings of a refused URL are null and must not
        // be compared with a std::string.
        if (t) {
            EXPECT_EQ(t->host, c.host) << c.url;
            EXPECT_EQ(t->port, c.port) << c.url;
            EXPECT_EQ(t->host_header, c.host_header) << c.url;
            EXPECT_EQ(t->path, c.path) << c.url;
        }
    }
}

TEST(WriteHead, FollowsLibcurlHeaderConventions) {
    const auto target = *DirectTarget("http://127.0.0.1:9000/bid");
    std::string head;
    // "Content-Type:" with nothing after the colon sends no such header, while
    // "X-Openrtb-Version;" sends one with an empty value. The last argument, 12, becomes the
    // Content-Length.
    WriteHead(head, "POST", target,
              {"Content-Encoding: gzip", "Content-Type:", "X-Openrtb-Version;", "X-Other: 1"}, 12);
    EXPECT_EQ(head,
              "POST /bid HTTP/1.1\r\nHost: 127.0.0.1:9000\r\nAccept: */*\r\nAccept-Encoding: gzip\r\n"
              "Content-Encoding: gzip\r\nX-Openrtb-Version:\r\nX-Other: 1\r\nContent-Length: 12\r\n\r\n");
    head.clear();
    WriteHead(head, "GET", target, {"Accept: application/json"}, std::nullopt);
    EXPECT_EQ(head,
              "GET /bid HTTP/1.1\r\nHost: 127.0.0.1:9000\r\nAccept-Encoding: gzip\r\nAccept: application/json\r\n\r\n");
}

using State = ResponseReader::State;

// Feeds `wire` in pieces of `step` bytes (every split point gets its turn),
// then closes when `close` is set.
ResponseReader Read(std::string_view wire, std::size_t step, bool close, std::size_t max_body = 1 << 20) {
    ResponseReader r(max_body);
    // Feeding goes on after the answer is complete, so that surplus bytes reach the reader. With
    // "okHTTP", a declared length of 2 and a step of 1, the "H" arrives after the body is done and
    // must cost the connection its reuse. The step must not be zero, or the loop would not
    // advance; substr shortens the last piece.
    for (std::size_t at = 0; at < wire.size() && r.state() != State::kFailed; at += step) {
        r.Feed(wire.substr(at, step));
    }
    if (close) {
        r.Close();
    }
    return r;
}

TEST(ResponseReader, ReadsEveryFramingWhereverTheBytesAreSplit) {
    struct Case {
        const char* name;
        std::string wire;
        bool close;
        int status;
        const char* body;
        bool keep_alive;
    };
    // In the chunked case the sizes 5 and 6 give the 11 bytes of "hello world"; the chunk
    // extension and the trailer leave no trace in the body. An answer without any framing ends
    // only when the peer closes, which is why that case sets close and expects no reuse.
    const Case cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, 200, "hello", true},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5;ext=1\r\nhello\r\n6\r\n world\r\n0\r\nT: x\r\n\r\n",
         false, 200, "hello world", true},
        {"to close", "HTTP/1.1 200 OK\r\n\r\nuntil the end", true, 200, "until the end", false},
        {"no content", "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", false, 204, "", true},
        {"interim first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 500 Oops\r\nContent-Length: 2\r\n\r\nno", false,
         500, "no", true},
        {"1.0", "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok", false, 200, "ok", false},
        {"1.0 keep-alive", "HTTP/1.0 200 OK\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok", false, 200,
         "ok", true},
        {"close", "HTTP/1.1 200 OK\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok", false, 200, "ok", false},
        {"extra bytes", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nokHTTP", false, 200, "ok", false},
    };
    for (const auto& c : cases) {
        for (std::size_t step : {std::size_t{1}, std::size_t{3}, c.wire.size()}) {
            auto r = Read(c.wire, step, c.close);
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(step));
            // A fatal check comes first because the fields below describe a finished answer.
            ASSERT_EQ(r.state(), State::kDone) << r.error_text();
            EXPECT_EQ(r.status(), c.status);
            EXPECT_EQ(r.body(), c.body);
            EXPECT_EQ(r.keep_alive(), c.keep_alive);
        }
    }
}

TEST(ResponseReader, FailuresSayWhatWentWrong) {
    struct Case {
        const char* name;
        std::string wire;
        bool close;
        std::size_t max_body;
        CURLcode error;
    };
    // The chunk size 65 is hexadecimal, so it announces 101 bytes, one over the limit of 100. The
    // same excess gives a different code when Content-Length declares it up front. Cases without
    // close must fail from the bytes alone, the stray "!" after a single byte.
    const Case cases[] = {
        {"nothing", "", true, 100, CURLE_GOT_NOTHING},
        {"stray byte, known at once", "!", false, 100, CURLE_WEIRD_SERVER_REPLY},
        {"not http", "SSH-2.0-OpenSSH\r\n\r\n", false, 100, CURLE_WEIRD_SERVER_REPLY},
        {"cut in the head", "HTTP/1.1 200 OK\r\nContent-", true, 100, CURLE_RECV_ERROR},
        {"cut in the body", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc", true, 100, CURLE_PARTIAL_FILE},
        {"declared too long", "HTTP/1.1 200 OK\r\nContent-Length: 101\r\n\r\n", false, 100,
         CURLE_FILESIZE_EXCEEDED},
        {"chunks too long", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n65\r\n" + std::string(101, 'x'),
         false, 100, CURLE_WRITE_ERROR},
        {"bad chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, 100,
         CURLE_RECV_ERROR},
        {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", false, 100,
         CURLE_WEIRD_SERVER_REPLY},
    };
    for (const auto& c : cases) {
        auto r = Read(c.wire, 4, c.close, c.max_body);
        EXPECT_EQ(r.state(), State::kFailed) << c.name;
        EXPECT_EQ(r.error(), c.error) << c.name << ": " << r.error_text();
        EXPECT_FALSE(r.keep_alive()) << c.name;
    }
}

}  // namespace
}  // namespace curl::http1
