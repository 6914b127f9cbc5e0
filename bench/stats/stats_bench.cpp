// Statistics throughput and recorder cost, against the ClickHouse (and Redis) named
// by ORVANE_CLICKHOUSE_ADDR (and ORVANE_REDIS_ADDR); bench/stats/run.sh starts
// private ones.
//
//   RecordersToClickHouse     request rows recorded as fast as possible until all are in
//                             ClickHouse: rows/s through recorders, queue and writer
//   ClickhouseClientTsv       the same rows from a TSV file through clickhouse-client:
//                             the baseline of the ratio printed at the end
//   TrackWin / TrackVast / TrackRequest
//                             what one recorder call costs its caller while the writers
//                             are sending to ClickHouse

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "ssp/clickClient/recorders.h"
#include "ssp/clickConnect/connection.h"
#include "ssp/logger/logger.h"
#include "ssp/tracking/tracking.h"

namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Sends the same generated rows to ClickHouse by two routes, the service's recorders and
// clickhouse-client, and also times single recorder calls. Row makes the rows, and the two
// throughput benchmarks leave their rates in globals from which main prints the ratio. The order
// in main matters: the tables are created before the writers start, and the writers are stopped
// before the totals are read and the database is dropped.
constexpr const char* kDatabase = "stats_bench";
constexpr int kRows = 200'000;

// Rows per second of the last finished iteration. It stays 0 if the benchmark was filtered out or
// failed, and main then prints no ratio.
double recorder_rate = 0;
double client_rate = 0;

// An unset variable and an empty one both give an empty string, so callers need only test empty().
std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr ? std::string() : std::string(v);
}

int Shell(const std::string& command) { return std::system(command.c_str()); }

// The query is put between single quotes for the shell, so it must not contain one itself.
std::string ClientCommand(const std::string& query) {
    std::string host;
    std::string port;
    clickConnect::SplitHostPort(Env("ORVANE_CLICKHOUSE_ADDR"), host, port);
    return "clickhouse-client --host " + host + " --port " + port + " --query '" + query + "'";
}

// The same i gives the same row, which keeps the two routes comparable. The remainders spread the
// rows over 50 bidders, 1000 zones, 250 addresses and 5000 pages.
clickClient::RequestFields Row(int i) {
    clickClient::RequestFields f;
    f.request_id = "6ba7b810-9dad-11d1-80b4-00c04fd430c8";
    f.bidder_id = static_cast<std::uint16_t>(i % 50);
    f.zoneid = static_cast<std::uint64_t>(i % 1000);
    f.banner_type = "banner";
    f.country_code = "IND";
    f.domain = "news.example.com";
    f.os = "Android";
    f.ip = "203.0.113." + std::to_string(i % 250);
    f.user_agent =
        "Mozilla/5.0 (Linux; Android 13; SM-S911B) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
        "Mobile Safari/537.36";
    f.language = "en";
    f.currency = "USD,EUR";
    f.user_age = "34";
    f.user_gender = "F";
    f.browser = "Chrome";
    f.device_type = "Mobile";
    f.device_make = "Samsung";
    f.device_model = "SM-S911B";
    f.page_url = "https://news.example.com/world/2024/article-" + std::to_string(i % 5000) + ".html";
    f.ref_url = "https://www.search.example/?q=news";
    return f;
}

long PeakRssMb() {
    rusage usage{};
    // Linux reports ru_maxrss in KiB, hence the division. It is the peak of the whole process so
    // far, including earlier benchmarks, but not of child processes such as clickhouse-client.
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

void RecordersToClickHouse(benchmark::State& state) {
    asio::io_context io;
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        auto done = asio::co_spawn(
            io,
            []() -> asio::awaitable<bool> {
                for (int i = 0; i < kRows; ++i) {
                    co_await clickClient::Track_request(Row(i));
                }
                // The clock stops only after this wait, so the rate covers the rows' way into
                // ClickHouse and not just handing them over. The wait is limited to 120 seconds.
                co_return co_await tracking::WaitWritten(std::chrono::system_clock::now(),
                                                         std::chrono::steady_clock::now() + 120s);
            },
            asio::use_future);
        // run() leaves the context stopped once it is out of work. Without the restart the next
        // iteration's run() would return at once and done.get() would wait forever.
        io.restart();
        io.run();
        if (!done.get()) {
            state.SkipWithError("rows did not reach ClickHouse in time");
            return;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        // The benchmark is registered with UseManualTime, so this is the time it reports.
        state.SetIterationTime(seconds);
        recorder_rate = kRows / seconds;
    }
    state.counters["rows_per_s"] = recorder_rate;
    state.counters["peak_rss_MB"] = static_cast<double>(PeakRssMb());
}

void ClickhouseClientTsv(benchmark::State& state) {
    const std::string path = Env("ORVANE_TEST_TMP").empty()
                                 ? "/tmp/stats_bench_rows.tsv"
                                 : Env("ORVANE_TEST_TMP") + "/stats_bench_rows.tsv";
    {
        // The enclosing block closes the file, and so flushes it, before clickhouse-client reads
        // it.
        std::ofstream out(path);
        const auto now = static_cast<long>(std::time(nullptr));
        for (int i = 0; i < kRows; ++i) {
            auto f = Row(i);
            // The TSV names no columns, so values are matched by position and must follow the
            // table's column order. The country name is written out as fixed text after its code.
            out << f.request_id << '\t' << f.bidder_id << '\t' << f.zoneid << '\t' << f.banner_type << '\t'
                << f.country_code << "\tIndia\t" << f.domain << '\t' << f.os << '\t' << f.ip << '\t'
                << f.user_agent << '\t' << f.language << '\t' << f.currency << '\t' << f.user_age << '\t'
                << f.user_gender << '\t' << f.browser << '\t' << f.device_type << '\t' << f.device_make
                << '\t' << f.device_model << '\t' << f.page_url << '\t' << f.ref_url << "\t1\t" << now
                << '\n';
        }
    }
    const std::string command =
        ClientCommand(std::string("INSERT INTO ") + kDatabase + ".ssp_vx_request_stats FORMAT TSV") + " < " +
        path;
    // The file is written once, outside the timing, and inserted again in each iteration. The
    // measured time includes starting the client process.
    for (auto _ : state) {
        const auto begin = std::chrono::steady_clock::now();
        if (Shell(command) != 0) {
            state.SkipWithError("clickhouse-client failed");
            return;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        state.SetIterationTime(seconds);
        client_rate = kRows / seconds;
    }
    state.counters["rows_per_s"] = client_rate;
    std::remove(path.c_str());
}

// Registered with one and with two threads, which shows what callers cost each other when they
// record at the same time.
void TrackWin(benchmark::State& state) {
    for (auto _ : state) {
        clickClient::Track_win("6ba7b810-9dad-11d1-80b4-00c04fd430c8", 7, 12, "banner", 0.42);
    }
}

void TrackVast(benchmark::State& state) {
    for (auto _ : state) {
        clickClient::Track_vast(7, 12, "firstQuartile");
    }
}

// One coroutine records many rows; the cost per call includes the coroutine call
// and the (cached) country lookup, as a pipeline pays it.
void TrackRequest(benchmark::State& state) {
    asio::io_context io;
    const auto fields = Row(1);
    for (auto _ : state) {
        const auto calls = state.range(0);
        auto done = asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                for (int i = 0; i < calls; ++i) {
                    co_await clickClient::Track_request(fields);
                }
            },
            asio::use_future);
        io.restart();
        io.run();
        // Rethrows an exception that left the coroutine, which would otherwise go unnoticed.
        done.get();
    }
    // One iteration makes 1000 calls, so the cost of a call has to be read from the items rate,
    // not from the iteration time.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The iteration count is fixed because each pass moves 200,000 rows. The baseline is registered
// first and so runs before the recorders.
BENCHMARK(ClickhouseClientTsv)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(RecordersToClickHouse)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(TrackWin)->Threads(1)->Threads(2);
BENCHMARK(TrackVast);
BENCHMARK(TrackRequest)->Arg(1000);

}  // namespace

int main(int argc, char** argv) {
    if (Env("ORVANE_CLICKHOUSE_ADDR").empty()) {
        logger::StdErr("stats_bench: set ORVANE_CLICKHOUSE_ADDR (bench/stats/run.sh does)");
        return 2;
    }
    // Clears what a run that ended early may have left behind.
    Shell(ClientCommand(std::string("DROP DATABASE IF EXISTS ") + kDatabase));
    Shell(ClientCommand(std::string("CREATE DATABASE ") + kDatabase));
    for (const char* table :
         {"ssp_vx_request_stats", "ssp_vx_response_stats", "ssp_vx_win_stats", "ssp_vx_vast_stats"}) {
        // Copies the table definition without its rows, so the server must already have these
        // tables in the Orvane database.
        Shell(ClientCommand(std::string("CREATE TABLE ") + kDatabase + "." + table + " AS Orvane." + table));
    }
    // The writers print "clickhouse connected" on standard output; keep the report clean.
    logger::SetSinkForTesting([](logger::Output, std::string_view) {});
    config::ServiceConfig config;
    config.ClickhouseAddr = Env("ORVANE_CLICKHOUSE_ADDR");
    config.ClickhouseDatabase = kDatabase;
    config.RedisAddr = Env("ORVANE_REDIS_ADDR").empty() ? "127.0.0.1:6379" : Env("ORVANE_REDIS_ADDR");
    clickClient::Start(config);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Gives the writers up to 60 seconds to send what is still queued. It comes before Stats
    // below, so the totals include those last rows.
    const bool flushed = clickClient::Stop(std::chrono::steady_clock::now() + 60s);
    // Has to come before the Out calls below, which the silent sink would swallow.
    logger::SetSinkForTesting({});
    // Both rates must be there for a ratio; the test also keeps the division away from zero.
    if (recorder_rate > 0 && client_rate > 0) {
        logger::Out("recorders/clickhouse-client rows per second:", recorder_rate, "/", client_rate, "=",
                    recorder_rate / client_rate);
    }
    auto stats = tracking::Stats();
    // Response rows are left out of the sums because no benchmark here records any.
    logger::Out("rows written:", stats.request.written + stats.win.written + stats.vast.written,
                "dropped:", stats.request.dropped + stats.win.dropped + stats.vast.dropped,
                "flushed at exit:", flushed);
    logger::Flush();
    Shell(ClientCommand(std::string("DROP DATABASE IF EXISTS ") + kDatabase));
    return 0;
}
