#include <algorithm>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "ssp/clickConnect/clickhouse_connection.h"
#include "ssp/logger/logger.h"
#include "ssp/tracking/tracking.h"
#include "ssp/tracking/writers.h"

namespace tracking {

namespace asio = boost::asio;
using namespace std::chrono_literals;

namespace {

// An insert still in flight when the stop deadline passes gets this long to end
// after its connection is closed.
constexpr auto kAbortGrace = 2s;
// How long start-up waits for the first handshake and ping beyond the connect limit.
constexpr auto kStartupAnswer = 5s;
// How often the spool's new bytes are written to disk: a machine crash loses at
// most this much; the death of the process alone loses nothing.
constexpr auto kSpoolSyncPeriod = 1s;
// Segment files: small enough that a low limit still holds several of them.
constexpr std::size_t kSegmentMax = std::size_t{8} << 20;
constexpr std::size_t kSegmentMin = std::size_t{64} << 10;

std::array<TableWriter*, 4> AllWriters() {
    return {&detail::RequestWriter(), &detail::ResponseWriter(), &detail::WinWriter(), &detail::VastWriter()};
}

struct Service {
    std::mutex mutex;
    std::unique_ptr<asio::io_context> io;
    std::unique_ptr<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::thread thread;
    StopRequest stop;
    std::atomic<int> running{0};
    std::promise<void> finished;
    // The spool's sync thread.
    std::thread syncer;
    std::mutex sync_mutex;
    std::condition_variable sync_wake;
    bool sync_stop = false;
};

Service& TheService() {
    static Service service;
    return service;
}

void SyncSpools(Service& s) {
    std::unique_lock lock(s.sync_mutex);
    while (!s.sync_stop) {
        s.sync_wake.wait_for(lock, kSpoolSyncPeriod);
        lock.unlock();
        for (auto* writer : AllWriters()) {
            writer->SyncSpool();
        }
        lock.lock();
    }
}

void OpenSpools(Service& s, const Options& options) {
    auto budget = std::make_shared<SpoolBudget>(options.spool_limit);
    const std::size_t segment = std::clamp<std::uint64_t>(options.spool_limit / 16, kSegmentMin, kSegmentMax);
    bool any = false;
    for (auto* writer : AllWriters()) {
        any = writer->OpenSpool(options.spool_dir + "/" + writer->table(), segment, budget) || any;
    }
    if (any) {
        s.sync_stop = false;
        s.syncer = std::thread([&s] { SyncSpools(s); });
    }
}

}  // namespace

Options OptionsFrom(const config::ServiceConfig& config) {
    Options options;
    options.connect = clickConnect::OptionsFrom(config);
    if (config.Spool && !config.LogRoot.empty()) {
        options.spool_dir = config.LogRoot + "/spool";
    }
    options.spool_limit = config.SpoolLimit;
    return options;
}

void Start(const Options& options) {
    auto& s = TheService();
    std::lock_guard lock(s.mutex);
    if (s.thread.joinable()) {
        return;
    }
    s.io = std::make_unique<asio::io_context>(1);
    s.work =
        std::make_unique<asio::executor_work_guard<asio::io_context::executor_type>>(s.io->get_executor());
    s.stop.requested = false;
    s.finished = std::promise<void>();
    s.thread = std::thread([io = s.io.get()] { io->run(); });
    // The spools are opened before the writers run, so what the last run left
    // goes out first.
    if (!options.spool_dir.empty()) {
        OpenSpools(s, options);
    } else {
        for (auto* writer : AllWriters()) {
            writer->CloseSpool();
        }
    }

    // The start-up connection: it tells the operator whether ClickHouse is there,
    // and then carries the request table's rows.
    // A server that accepts but never answers must not hold up start-up for long.
    auto first = asio::co_spawn(*s.io, clickConnect::ClickhouseConnection(options.connect), asio::use_future);
    std::unique_ptr<clickConnect::Connection> connection;
    if (first.wait_for(options.connect.connect_timeout + kStartupAnswer) == std::future_status::ready) {
        connection = first.get();
    }

    auto writers = AllWriters();
    s.running = static_cast<int>(writers.size());
    for (auto* writer : writers) {
        auto initial = writer == writers[0] ? std::move(connection) : nullptr;
        asio::co_spawn(*s.io, writer->Run(options.connect, options.writer, s.stop, std::move(initial)),
                       [&s](std::exception_ptr e) {
                           if (e) {
                               logger::StdErr("statistics writer stopped by an exception");
                           }
                           if (--s.running == 0) {
                               s.finished.set_value();
                           }
                       });
    }
}

bool Stop(std::chrono::steady_clock::time_point deadline) {
    auto& s = TheService();
    std::lock_guard lock(s.mutex);
    if (!s.thread.joinable()) {
        return true;
    }
    std::uint64_t dropped_before = 0;
    for (auto* writer : AllWriters()) {
        dropped_before += writer->Stats().dropped;
    }
    s.stop.deadline = deadline.time_since_epoch().count();
    s.stop.requested = true;
    for (auto* writer : AllWriters()) {
        writer->Wake();
    }
    auto finished = s.finished.get_future();
    bool forced = false;
    if (finished.wait_until(deadline) != std::future_status::ready) {
        asio::post(*s.io, [] {
            for (auto* writer : AllWriters()) {
                writer->CloseConnection();
            }
        });
        for (auto* writer : AllWriters()) {
            writer->Wake();
        }
        if (finished.wait_for(kAbortGrace) != std::future_status::ready) {
            logger::StdErr("statistics writers did not stop in time");
            s.io->stop();
            forced = true;
        }
    }
    s.work.reset();
    s.thread.join();
    s.io.reset();
    if (s.syncer.joinable()) {
        {
            std::lock_guard sync_lock(s.sync_mutex);
            s.sync_stop = true;
        }
        s.sync_wake.notify_all();
        s.syncer.join();
        for (auto* writer : AllWriters()) {
            writer->SyncSpool();
        }
    }
    if (forced) {
        for (auto* writer : AllWriters()) {
            writer->Detach();
        }
    }
    bool all_written = true;
    std::uint64_t dropped_after = 0;
    for (auto* writer : AllWriters()) {
        auto stats = writer->Stats();
        all_written = all_written && stats.queued == 0;
        dropped_after += stats.dropped;
    }
    return all_written && dropped_after == dropped_before;
}

AllStats Stats() {
    return AllStats{detail::RequestWriter().Stats(), detail::ResponseWriter().Stats(),
                    detail::WinWriter().Stats(), detail::VastWriter().Stats()};
}

asio::awaitable<bool> WaitWritten(std::chrono::system_clock::time_point before,
                                  std::chrono::steady_clock::time_point deadline) {
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // Rows are stamped as they are queued: once `before` has passed, every row
    // stamped earlier is counted in `enqueued`.
    if (auto wait = before - std::chrono::system_clock::now(); wait > 0s) {
        timer.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait));
        co_await timer.async_wait(asio::use_awaitable);
    }
    std::array<WriterMark, 4> targets{};
    auto writers = AllWriters();
    for (std::size_t i = 0; i < writers.size(); ++i) {
        targets[i] = writers[i]->Mark();
    }
    for (;;) {
        bool done = true;
        for (std::size_t i = 0; i < writers.size(); ++i) {
            done = done && writers[i]->Reached(targets[i]);
        }
        if (done) {
            co_return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            co_return false;
        }
        timer.expires_after(20ms);
        co_await timer.async_wait(asio::use_awaitable);
    }
}

}  // namespace tracking
