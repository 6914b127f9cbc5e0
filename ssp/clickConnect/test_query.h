#pragma once
// Integration tests only: runs a query with clickhouse-client against the server
// named by ORVANE_CLICKHOUSE_ADDR and returns its TSV output.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "ssp/clickConnect/connection.h"

namespace clickConnect::testing {

/// The server address the test environment names, or nullopt to skip.
inline std::optional<std::string> TestAddress() {
    const char* addr = std::getenv("ORVANE_CLICKHOUSE_ADDR");
    if (addr == nullptr || *addr == '\0') {
        return std::nullopt;
    }
    return std::string(addr);
}

/// Output of `query` (TSV) on the server at `address`, or "ERROR" when clickhouse-client
/// failed. The query must not contain single quotes: it is passed inside a single-quoted
/// shell word.
inline std::string QueryTsvAt(const std::string& address, const std::string& query) {
    std::string host;
    std::string port;
    if (!SplitHostPort(address, host, port) || query.find('\'') != std::string::npos) {
        return "ERROR";
    }
    const std::string command =
        "clickhouse-client --host " + host + " --port " + port + " --query '" + query + "' 2>&1";
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return "ERROR";
    }
    std::string out;
    char buf[4096];
    while (auto n = std::fread(buf, 1, sizeof buf, pipe)) {
        out.append(buf, n);
    }
    return ::pclose(pipe) == 0 ? out : "ERROR " + out;
}

/// The same on the server that ORVANE_CLICKHOUSE_ADDR names.
inline std::string QueryTsv(const std::string& query) {
    auto addr = TestAddress();
    return addr ? QueryTsvAt(*addr, query) : "ERROR";
}

}  // namespace clickConnect::testing
