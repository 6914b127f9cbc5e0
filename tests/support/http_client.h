#pragma once
// A deliberately plain HTTP client for tests: one request, read until the
// server closes, over TCP or TLS, on 127.0.0.1.

#include <chrono>
#include <map>
#include <optional>
#include <string>

namespace testsupport {

struct RawResponse {
    int status = 0;
    std::string status_line;
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::string body;
    std::string Header(const std::string& lower_name) const;
};

/// Sends `raw_request` bytes and reads the answer until EOF (5 s limit).
std::optional<RawResponse> Exchange(unsigned short port, const std::string& raw_request, bool tls = false,
                                    int max_tls_version = 0, std::string* tls_error = nullptr);

/// The same over plain TCP, waiting up to `limit` for each read and write.
std::optional<RawResponse> ExchangeWithin(unsigned short port, const std::string& raw_request,
                                          std::chrono::seconds limit);

std::string Request(const std::string& method, const std::string& target, const std::string& body = {},
                    const std::string& version = "HTTP/1.1", const std::string& extra_headers = {});

}  // namespace testsupport
