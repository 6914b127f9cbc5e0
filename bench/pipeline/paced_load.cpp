// Open-loop load at a fixed rate: one new connection per request (keep-alive
// off), started on schedule whether or not earlier answers are in, so a slow
// answer cannot hold back the next request. Latency is counted from the moment a
// request was due, not from when it could be sent.
//
// Usage: paced_load PORT PATH RATE SECONDS [BODY_FILE]
// With BODY_FILE the request is a POST of that file, else a GET.
// Prints: "due D answered A failed F p50_ms P p99_ms P p999_ms P max_ms P"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = std::chrono::steady_clock;
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

struct Tally {
    std::vector<double> latencies_ms;
    long failed = 0;
    long open = 0;
};

asio::awaitable<void> OneRequest(tcp::endpoint to, const std::string& request, Clock::time_point due,
                                 Tally& tally) {
    ++tally.open;
    tcp::socket sock(co_await asio::this_coro::executor);
    bool ok = false;
    if (auto [ec] = co_await sock.async_connect(to, kNoThrow); !ec) {
        if (auto [wec, n] = co_await asio::async_write(sock, asio::buffer(request), kNoThrow); !wec) {
            std::string answer;
            auto [rec, m] = co_await asio::async_read(sock, asio::dynamic_buffer(answer), kNoThrow);
            ok = rec == asio::error::eof && answer.starts_with("HTTP/1.1 200");
        }
    }
    --tally.open;
    if (!ok) {
        ++tally.failed;
        co_return;
    }
    tally.latencies_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - due).count());
}

asio::awaitable<void> Schedule(asio::io_context& ctx, tcp::endpoint to, std::string request, double rate,
                               double seconds, long& due, Tally& tally) {
    auto ex = ctx.get_executor();
    asio::steady_timer timer(ex);
    const auto start = Clock::now();
    const auto total = static_cast<long>(rate * seconds);
    for (long i = 0; i < total; ++i) {
        const auto at =
            start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(i / rate));
        timer.expires_at(at);
        co_await timer.async_wait(kNoThrow);
        ++due;
        asio::co_spawn(ex, OneRequest(to, request, at, tally), asio::detached);
    }
    // Stragglers get five seconds, then count as failed.
    for (int i = 0; i < 500 && tally.open > 0; ++i) {
        timer.expires_after(std::chrono::milliseconds(10));
        co_await timer.async_wait(kNoThrow);
    }
    tally.failed += tally.open;
    ctx.stop();
}

double Percentile(std::vector<double>& v, double p) {
    if (v.empty()) {
        return 0;
    }
    const auto k = std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())));
    std::nth_element(v.begin(), v.begin() + static_cast<long>(k), v.end());
    return v[k];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s PORT PATH RATE SECONDS [BODY_FILE]\n", argv[0]);
        return 2;
    }
    const auto port = static_cast<unsigned short>(std::atoi(argv[1]));
    const std::string path = argv[2];
    const double rate = std::atof(argv[3]);
    const double seconds = std::atof(argv[4]);
    std::string request;
    if (argc > 5) {
        std::ifstream in(argv[5], std::ios::binary);
        const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        request = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n" +
                  "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    } else {
        request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    }
    if (rate <= 0 || seconds <= 0) {
        std::fprintf(stderr, "RATE and SECONDS must be positive\n");
        return 2;
    }

    asio::io_context ctx(1);
    Tally tally;
    long due = 0;
    tally.latencies_ms.reserve(static_cast<std::size_t>(rate * seconds));
    const tcp::endpoint to(asio::ip::make_address("127.0.0.1"), port);
    asio::co_spawn(ctx, Schedule(ctx, to, request, rate, seconds, due, tally), asio::detached);
    ctx.run();

    auto& l = tally.latencies_ms;
    const double max = l.empty() ? 0 : *std::max_element(l.begin(), l.end());
    std::printf("due %ld answered %zu failed %ld p50_ms %.3f p99_ms %.3f p999_ms %.3f max_ms %.3f\n", due,
                l.size(), tally.failed, Percentile(l, 0.5), Percentile(l, 0.99), Percentile(l, 0.999), max);
    return 0;
}
