// Drives one bidder endpoint with bid POSTs from one loop thread, keeping a
// fixed number of calls in flight, and prints the completed calls per second.
//
// Usage: bidder_load URL [seconds=5] [in_flight=256] [mode=client|send] [gzip=1]
//   client: curl::Post with the bid headers (the transport alone)
//   send:   curl::SendRequest (adds its standard-output lines and gzip per call)

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "ssp/curl/client.h"
#include "ssp/curl/destination_policy.h"
#include "ssp/curl/gzip.h"
#include "ssp/curl/send_request.h"
#include "ssp/logger/logger.h"

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// A typical small OpenRTB 2.5 bid request (about 1 KiB).
const std::string kBidRequest =
    R"({"id":"6f1c4b52-2f0e-4a53-9d8c-3c1d3f0e8b11","imp":[{"id":"1","banner":{"w":300,"h":250,"pos":1,)"
    R"("mimes":["image/jpeg","image/png"]},"bidfloor":0.5,"bidfloorcur":"USD","secure":1}],"site":{"id":"42",)"
    R"("domain":"news.example","page":"https://news.example/article/1234","publisher":{"id":"pub-7"},)"
    R"("cat":["IAB12"]},"device":{"ua":"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) )"
    R"(Chrome/120.0 Safari/537.36","ip":"203.0.113.7","devicetype":2,"os":"Linux","language":"en",)"
    R"("geo":{"country":"USA","region":"CA","city":"San Francisco"}},"user":{"id":"u-123456"},"at":1,)"
    R"("tmax":300,"cur":["USD"],"source":{"tid":"tid-42"},"regs":{"coppa":0}})";

struct Counters {
    long ok = 0;
    long failed = 0;
};

asio::awaitable<void> Worker(std::string url, bool send_mode, bool gzip, Clock::time_point until, Counters& c) {
    const std::string compressed = curl::GzipCompress(kBidRequest).value();
    curl::Options options;
    options.timeout = std::chrono::milliseconds(5000);
    options.max_redirects = 10;
    while (Clock::now() < until) {
        if (send_mode) {
            std::string answer = co_await curl::SendRequest(kBidRequest, url, "2.5", 5000, gzip ? 1 : 0);
            ++(answer.empty() ? c.failed : c.ok);
            continue;
        }
        std::vector<std::string> headers;
        if (gzip) {
            headers = {"Content-Encoding: gzip", "Content-Type:", "X-Openrtb-Version: 2.5"};
        } else {
            headers = {"Content-Type: application/json", "X-Openrtb-Version: 2.5"};
        }
        curl::Response r = co_await curl::Post(url, gzip ? compressed : kBidRequest, std::move(headers), options);
        ++(r.ok() && r.status == 200 && !r.body.empty() ? c.ok : c.failed);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        logger::StdErr("usage: bidder_load URL [seconds] [in_flight] [client|send] [gzip 0|1]");
        logger::Flush();
        return 2;
    }
    const std::string url = argv[1];
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 5;
    const int in_flight = argc > 3 ? std::atoi(argv[3]) : 256;
    const bool send_mode = argc > 4 && std::string(argv[4]) == "send";
    const bool gzip = argc > 5 ? std::atoi(argv[5]) != 0 : true;

    // The bidder stand-ins it drives listen on this machine, which the
    // client's destination policy refuses unless they are listed.
    curl::DestinationPolicy policy;
    policy.SetAllowList(curl::ParseAllowList("127.0.0.1,::1,localhost").entries);
    curl::InstallDestinationPolicy(std::move(policy));

    asio::io_context ctx(1);
    auto& client = asio::use_service<curl::Client>(ctx);
    curl::ClientLimits limits;
    limits.max_host_connections = in_flight;
    client.SetLimits(limits);

    Counters c;
    const auto start = Clock::now();
    const auto until = start + std::chrono::seconds(seconds);
    for (int i = 0; i < in_flight; ++i) {
        asio::co_spawn(ctx, Worker(url, send_mode, gzip, until, c), asio::detached);
    }
    ctx.run();
    const double took = std::chrono::duration<double>(Clock::now() - start).count();
    char line[160];
    std::snprintf(line, sizeof line, "ok %ld failed %ld seconds %.3f rps %.0f", c.ok, c.failed, took, c.ok / took);
    logger::StdErr(line);
    logger::Flush();
    return c.failed == 0 ? 0 : 1;
}
