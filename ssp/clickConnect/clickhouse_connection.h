#pragma once
// The service's way of opening a statistics connection.

#include <boost/asio/awaitable.hpp>
#include <memory>

#include "ssp/clickConnect/connection.h"
#include "ssp/config/service_config.h"

namespace clickConnect {

/// Connection options from the deployment settings (address, database, user, password).
ConnectOptions OptionsFrom(const config::ServiceConfig& config);

/// Opens a connection and pings it. Prints "clickhouse connected" on standard output,
/// or the ping's error text (the connection is still returned). When the TCP connection
/// or the handshake fails it prints that error and returns no connection.
boost::asio::awaitable<std::unique_ptr<Connection>> ClickhouseConnection(ConnectOptions options);

}  // namespace clickConnect
