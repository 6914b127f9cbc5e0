// Start-up: settings, service log, statistics and store clients, roll-up job,
// route table, then the plain and TLS listeners on one io_context per core.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/signal_set.hpp>

#include "ssp-main/accounts_reload.h"
#include "ssp-main/currency_rates.h"
#include "ssp-main/admin_routes.h"
#include "ssp-main/admin_token.h"
#include "ssp-main/allocator_tuning.h"
#include "ssp-main/command_line.h"
#include "ssp-main/dependency_probe.h"
#include "ssp-main/browser_caller.h"
#include "ssp-main/destinations.h"
#include "ssp-main/graceful_stop.h"
#include "ssp-main/report_handlers.h"
#include "ssp-main/rollup_route.h"
#include "ssp-main/routes.h"
#include "ssp/ad/store_wait.h"
#include "ssp/clickClient/recorders.h"
#include "ssp/clickConnect/clickhouse_connection.h"
#include "ssp/config/service_config.h"
#include "ssp/curl/client.h"
#include "ssp/httpserver/io_backend.h"
#include "ssp/httpserver/io_pool.h"
#include "ssp/httpserver/listener.h"
#include "ssp/httpserver/router.h"
#include "ssp/httpserver/server.h"
#include "ssp/logger/logger.h"
#include "ssp/metrics/metrics.h"
#include "ssp/metrics/readiness.h"
#include "ssp/redisClient/redis_client.h"
#include "ssp/tracking/tracking.h"
#include "ssp/rollup/rollup.h"

namespace asio = boost::asio;

namespace {

[[noreturn]] void Fail(const std::string& text) {
    logger::StdErr(text);
    logger::Flush();
    std::_Exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    service::TuneAllocator();
    ::signal(SIGPIPE, SIG_IGN);

    auto cli = service::ParseCommandLine(std::vector<std::string>(argv, argv + argc));
    if (cli.action == service::CommandLineResult::Action::kExit) {
        ::write(2, cli.error_output.data(), cli.error_output.size());
        return cli.exit_status;
    }

    if (auto refused = httpserver::CheckIoBackend(); !refused.empty()) {
        Fail(refused);
    }
    auto loaded = config::LoadServiceConfig(config::ProcessEnvironment());
    if (!loaded.error.empty()) {
        Fail(loaded.error);
    }
    config::SetCurrent(loaded.config);
    const config::ServiceConfig& cfg = config::Current();
    logger::SetTrafficLines(cfg.TrafficLines);
    logger::SetLimits({static_cast<std::size_t>(cfg.LogValueMax), static_cast<std::uint32_t>(cfg.LogRateService),
                       static_cast<std::uint32_t>(cfg.LogRateStderr), static_cast<std::uint32_t>(cfg.LogRateStdout)});
    // Where bidder calls and relays may connect, fixed before any loop runs.
    if (auto bad = service::InstallDestinationPolicy(cfg); !bad.empty()) {
        Fail(bad);
    }
    if (std::string bad; !service::ParseTrustedProxies(cfg.TrustedProxies, bad)) {
        Fail("ORVANE_TRUSTED_PROXIES: " + bad);
    }

    std::string error;
    if (!logger::OpenServiceLog(cfg.LogRoot + "/log/ssp.log", error)) {
        Fail(error);
    }
    // An admin listener others can reach shows revenue and starts roll-ups: not
    // without a token.
    std::optional<httpserver::ListenAddress> admin;
    if (!cfg.AdminAddr.empty()) {
        admin = httpserver::ParseListenAddress(cfg.AdminAddr);
        if (!admin) {
            Fail("ORVANE_ADMIN_ADDR is not a valid address: " + cfg.AdminAddr);
        }
        if (admin->port == cfg.HttpPort || admin->port == cfg.HttpsPort) {
            Fail("ORVANE_ADMIN_ADDR must not use a public port: " + cfg.AdminAddr);
        }
        if (!service::IsLoopbackListen(*admin) && cfg.AdminToken.empty()) {
            Fail("ORVANE_ADMIN_ADDR " + cfg.AdminAddr +
                 " is reachable beyond this machine: set ORVANE_ADMIN_TOKEN, or bind it to a loopback address");
        }
    }
    if (!cfg.AccountsFile.empty()) {
        if (!service::LoadAccountsAtStart(cfg.AccountsFile, error)) {
            Fail(error);
        }
    }
    if (!cfg.CurrencyRatesFile.empty() && !service::LoadRatesAtStart(cfg.CurrencyRatesFile, error)) {
        Fail(error);
    }
    // The rates file is looked at once a second and read again when it changed.
    std::optional<service::RatesWatch> rates_watch;
    if (!cfg.CurrencyRatesFile.empty()) {
        rates_watch.emplace(cfg.CurrencyRatesFile, std::chrono::seconds(1));
    }

    httpserver::IoPool pool(httpserver::UsableCores());
    // Each I/O thread has its own bidder client; together they keep to the cap.
    // Plain-HTTP bidders count against it process-wide, since the listeners may
    // give one thread all of the calls (see SteerByLoad); libcurl's calls keep to
    // each thread's share of it.
    curl::ClientLimits bidder_limits = curl::ShareOfProcessLimit(cfg.DspMaxConnectionsPerHost, pool.Size());
    bidder_limits.process_budgets = std::make_shared<curl::HostBudgets>(cfg.DspMaxConnectionsPerHost);
    curl::SetDefaultLimits(bidder_limits);

    // Statistics recorders (key-value client, then the ClickHouse connection),
    // the start-up module's key-value client and the hourly roll-up start here.
    clickClient::Start(cfg);
    redisClient::RedisClient& redisclient = redisClient::Initialize(redisClient::SettingsFrom(cfg));
    // Wrong credentials are the settings' fault, not an outage to ride out.
    if (auto ec = redisClient::PingNow(redisclient); redisClient::IsLoginRefused(ec)) {
        Fail(ec.message());
    }
    // Instances sharing the store take turns through its lease; ORVANE_ROLLUP=off
    // leaves the roll-up to other instances.
    rollup::RollupLease lease = rollup::FleetLease(redisclient.c);
    if (cfg.Rollup) {
        asio::co_spawn(pool.Main(),
                       rollup::executeCronJob(rollup::RollupConnectOptions(cfg), rollup::RollupClock{},
                                              rollup::WaitForStatisticsWriters(), lease,
                                              rollup::TargetOf(cfg)),
                       [](std::exception_ptr e) {
                           if (e) {
                               logger::StdErr("hourly roll-up stopped by an exception");
                           }
                       });
    }

    // Operations: values read at scrape time, and the probe that tells readiness.
    metrics::SetScrapeSources({[] {
                                   const tracking::AllStats s = tracking::Stats();
                                   auto counts = [](const tracking::WriterStats& w) {
                                       return metrics::TableCounts{w.enqueued, w.written, w.dropped, w.queued, w.resent};
                                   };
                                   return std::array<metrics::TableCounts, metrics::kTables>{
                                       counts(s.request), counts(s.response), counts(s.win), counts(s.vast)};
                               },
                               logger::DroppedLines});
    asio::co_spawn(pool.Main(),
                   service::ProbeDependencies(redisclient, clickConnect::OptionsFrom(cfg), service::ProbeSettings{}),
                   asio::detached);

    const std::string started = "Server started at https://" + cfg.PublicHost + ":" + std::to_string(cfg.HttpsPort);
    SSP_LOG(started);
    logger::StdErr(started);

    httpserver::Router router;
    service::RegisterRoutes(router, cfg, redisclient);

    httpserver::ConnectionLimits limits;
    limits.body = std::chrono::seconds(cfg.BodyTimeoutSeconds);
    limits.write = std::chrono::seconds(cfg.WriteTimeoutSeconds);
    limits.keep_alive = cfg.KeepAlive;
    limits.idle = std::chrono::seconds(cfg.KeepAliveIdleSeconds);
    limits.requests = static_cast<unsigned>(cfg.KeepAliveRequests);
    limits.timed_out = [](httpserver::Stage stage) {
        switch (stage) {
            case httpserver::Stage::kHead:
                metrics::CountConnectionTimedOut(metrics::ConnectionStage::kHead);
                return;
            case httpserver::Stage::kBody:
                metrics::CountConnectionTimedOut(metrics::ConnectionStage::kBody);
                return;
            case httpserver::Stage::kIdle:
                return;  // never told: an idle kept connection is simply closed
            case httpserver::Stage::kWrite:
                break;
        }
        metrics::CountConnectionTimedOut(metrics::ConnectionStage::kWrite);
    };
    httpserver::Server server(pool, limits);
    // The admin listener stays open while a stop drains the public ones, so that
    // /readyz can say the instance is stopping.
    httpserver::Server admin_server(pool, limits);
    if (!server.Listen({.host = "", .port = cfg.HttpPort}, router, nullptr, error)) {
        Fail(error);
    }
    auto tls_context = httpserver::MakeTlsContext(cfg.TlsDir, cfg.TlsMinVersion == config::TlsVersion::k12, error);
    if (!tls_context) {
        Fail(error);
    }
    if (!server.Listen({.host = "", .port = cfg.HttpsPort}, router, tls_context.get(), error)) {
        Fail(error);
    }

    // Operators' routes (health, metrics, reports) on a port of their own,
    // local by default and never one of the public ports.
    httpserver::Router admin_router;
    if (admin) {
        service::RegisterAdminRoutes(admin_router);
        // "Roll up now": the hourly job's run, started by an operator.
        admin_router.Add("/rollup", {"POST"},
                         service::rollupNow({.enabled = cfg.Rollup,
                                             .options = rollup::RollupConnectOptions(cfg),
                                             .store = redisclient.c,
                                             .target = rollup::TargetOf(cfg),
                                             .clock = {},
                                             .flushed = rollup::WaitForStatisticsWriters()}));
        service::RegisterReportRoutes(admin_router, cfg);
        service::GuardAdminRoutes(admin_router, cfg.AdminToken);
        if (!admin_server.Listen(*admin, admin_router, nullptr, error)) {
            Fail(error);
        }
    }

    metrics::SetIoThreads(pool.Size(), pool.Size());
    if (cfg.Spread == config::ConnectionSpread::kLoad) {
        server.SteerByLoad({.steered = [threads = pool.Size()](std::size_t taking) {
                                metrics::SetIoThreads(threads, taking);
                            },
                            .quiet = service::HandBackIdleMemory});
    }

    boost::asio::signal_set signals(pool.Main(), SIGINT, SIGTERM);
    service::StopOnSignal(signals, {.stop_taking =
                                        [&] {
                                            metrics::GlobalReadiness().MarkStopping();
                                            server.Close();
                                        },
                                    .in_flight =
                                        [&] {
                                            return server.ListenersClosing() + server.ConnectionsOpen() +
                                                   ad::StoreWritesRunning();
                                        },
                                    .end =
                                        [&] {
                                            admin_server.Close();
                                            logger::Flush();
                                            pool.Stop();
                                        },
                                    .drain_timeout = std::chrono::seconds(cfg.DrainTimeoutSeconds)});

    // SIGHUP: read the accounts file again; a file that fails keeps the accounts in force.
    boost::asio::signal_set hangup(pool.Main(), SIGHUP);
    if (!cfg.AccountsFile.empty()) {
        service::ReloadAccountsOnHangup(hangup, cfg.AccountsFile);
    }

    pool.Run();
    // Listeners are closed: send the statistics rows still queued, within a bound.
    clickClient::Stop(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    logger::Flush();
    return 0;
}
