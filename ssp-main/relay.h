#pragma once
// Requesting a bidder's notice URL on behalf of a notice link.

#include <boost/asio/awaitable.hpp>
#include <string>
#include <string_view>

#include "ssp/curl/client.h"

namespace service {

/// How a relay reports itself on standard output.
enum class RelayEcho { kQuiet, kWinNotice };

/// The diagnostic form of a relayed answer: "HTTP/1.1 200, 12 body bytes", or
/// "no answer" when the request failed before a response arrived.
std::string DescribeRelayAnswer(const curl::Response& response);

/// True when the relayed request itself failed (bad URL, scheme other than http
/// and https, connection, protocol or time limit). A response whose body could not
/// be read whole is not a failure: the bidder answered, and the body is not used.
bool RelayFailed(const curl::Response& response);

/// How a relay ended.
struct RelayOutcome {
    bool relayed = false;  // the request went out and an answer came back
    curl::Refusal refused = curl::Refusal::kNone;  // the destination policy's reason, when it refused
};

/// Decodes `encoded` (Base64) and GETs it. A decoding failure logs "Error : " and
/// the decoder's text and sends nothing; a failed request logs "Error : " and its
/// error text, and a refused destination a line naming it and why. The bidder's
/// status and body are not examined.
boost::asio::awaitable<RelayOutcome> RelayNotice(std::string_view encoded, const curl::Options& options,
                                                 RelayEcho echo);

}  // namespace service
