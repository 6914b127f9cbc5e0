#include "ssp-main/relay.h"

#include "ssp-main/base64_decode.h"
#include "ssp/logger/logger.h"

namespace service {

std::string DescribeRelayAnswer(const curl::Response& response) {
    if (response.status == 0) {
        return "no answer";
    }
    std::string text(response.http_version.empty() ? std::string_view("HTTP") : response.http_version);
    text += ' ';
    text += std::to_string(response.status);
    text += ", ";
    text += std::to_string(response.body.size());
    text += " body bytes";
    return text;
}

bool RelayFailed(const curl::Response& response) {
    return response.failed == curl::Stage::kBuild || response.failed == curl::Stage::kTransport;
}

boost::asio::awaitable<RelayOutcome> RelayNotice(std::string_view encoded, const curl::Options& options,
                                                 RelayEcho echo) {
    std::string url;
    std::string error;
    if (!Base64Decode(encoded, url, error)) {
        SSP_LOG("Error : ", error);
        co_return RelayOutcome{};
    }
    curl::Response response = co_await curl::Get(std::move(url), options);
    if (echo == RelayEcho::kWinNotice) {
        logger::Out("winnotice response ", DescribeRelayAnswer(response));
    }
    if (RelayFailed(response)) {
        SSP_LOG("Error : ", response.error_text.empty() ? response.error.message() : response.error_text);
        if (response.refused != curl::Refusal::kNone) {
            SSP_LOG(curl::RefusedLine(response.refused_destination, response.refused));
        }
        co_return RelayOutcome{false, response.refused};
    }
    co_return RelayOutcome{true, curl::Refusal::kNone};
}

}  // namespace service
