/*
 * Builds connection options from the service settings and opens a connection whose outcome is
 * printed.
 */
#include "ssp/clickConnect/clickhouse_connection.h"

#include "ssp/logger/logger.h"

namespace clickConnect {

// Both timeouts keep their ConnectOptions defaults.
ConnectOptions OptionsFrom(const config::ServiceConfig& config) {
    ConnectOptions options;
    options.address = config.ClickhouseAddr;
    options.hello.database = config.ClickhouseDatabase;
    options.hello.user = config.ClickhouseUser;
    options.hello.password = config.ClickhousePassword;
    return options;
}

boost::asio::awaitable<std::unique_ptr<Connection>> ClickhouseConnection(ConnectOptions options) {
    auto [connection, status] = co_await Connection::Open(std::move(options));
    if (!status.ok()) {
        logger::Out(status.error);
        co_return nullptr;
    }
    // A failed ping has closed the connection, so a non-null result can still have is_open()
    // false.
    if (auto pinged = co_await connection->Ping(); !pinged.ok()) {
        logger::Out(pinged.error);
    } else {
        logger::Out("clickhouse connected");
    }
    // A structured binding is not moved implicitly, and a unique_ptr cannot be copied.
    co_return std::move(connection);
}

}  // namespace clickConnect
