// Start-up: settings, service log, statistics and store clients, roll-up job,
// route table, then the plain and TLS listeners on one io_context per core.

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>

#include "ssp-main/command_line.h"
#include "ssp-main/io_pool.h"
#include "ssp-main/listener.h"
#include "ssp-main/rollup.h"
#include "ssp-main/router.h"
#include "ssp-main/routes.h"
#include "ssp/clickClient/recorders.h"
#include "ssp/config/service_config.h"
#include "ssp/logger/logger.h"
#include "ssp/redisClient/redis_client.h"

namespace asio = boost::asio;

namespace {

[[noreturn]] void Fail(const std::string& text) {
    logger::StdErr(text);
    logger::Flush();
    std::_Exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    ::signal(SIGPIPE, SIG_IGN);

    auto cli = service::ParseCommandLine(std::vector<std::string>(argv, argv + argc));
    if (cli.action == service::CommandLineResult::Action::kExit) {
        ::write(2, cli.error_output.data(), cli.error_output.size());
        return cli.exit_status;
    }

    auto loaded = config::LoadServiceConfig(config::ProcessEnvironment());
    if (!loaded.error.empty()) {
        Fail(loaded.error);
    }
    config::SetCurrent(loaded.config);
    const config::ServiceConfig& cfg = config::Current();

    std::string error;
    if (!logger::OpenServiceLog(cfg.LogRoot + "/log/ssp.log", error)) {
        Fail(error);
    }

    service::IoPool pool(std::max(1u, std::thread::hardware_concurrency()));

    // Statistics recorders (key-value client, then the ClickHouse connection),
    // the start-up module's key-value client and the hourly roll-up start here.
    clickClient::Start(cfg);
    redisClient::RedisClient& redisclient = redisClient::Initialize(redisClient::SettingsFrom(cfg));
    asio::co_spawn(pool.Main(),
                   service::executeCronJob(service::RollupConnectOptions(cfg), service::RollupClock{},
                                           service::WaitForStatisticsWriters()),
                   [](std::exception_ptr e) {
                       if (e) {
                           logger::StdErr("hourly roll-up stopped by an exception");
                       }
                   });

    const std::string started = "Server started at https://" + cfg.PublicHost + ":" + std::to_string(cfg.HttpsPort);
    SSP_LOG(started);
    logger::StdErr(started);

    service::Router router;
    service::RegisterRoutes(router, cfg, redisclient);

    boost::asio::ip::tcp::acceptor plain(pool.Main());
    if (service::OpenAcceptor(plain, cfg.HttpPort, error)) {
        Fail(error);
    }
    auto tls_context = service::MakeTlsContext(cfg.TlsDir, error);
    if (!tls_context) {
        Fail(error);
    }
    boost::asio::ip::tcp::acceptor secure(pool.Main());
    if (service::OpenAcceptor(secure, cfg.HttpsPort, error)) {
        Fail(error);
    }
    auto plain_acceptors = service::StartListener(plain, pool, router, nullptr);
    auto secure_acceptors = service::StartListener(secure, pool, router, tls_context.get());

    boost::asio::signal_set signals(pool.Main(), SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code& ec, int) {
        if (ec) {
            return;
        }
        boost::system::error_code ignored;
        plain.close(ignored);
        secure.close(ignored);
        for (auto& a : plain_acceptors) {
            asio::post(a->get_executor(), [a] { boost::system::error_code e; a->close(e); });
        }
        for (auto& a : secure_acceptors) {
            asio::post(a->get_executor(), [a] { boost::system::error_code e; a->close(e); });
        }
        logger::Flush();
        pool.Stop();
    });

    pool.Run();
    // Listeners are closed: send the statistics rows still queued, within a bound.
    clickClient::Stop(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    logger::Flush();
    return 0;
}
