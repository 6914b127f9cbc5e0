#pragma once
// Bidder calls and the notice senders of the auction path.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ssp/curl/destination_policy.h"

namespace curl {

/// How a bidder call ended, as far as the transport can tell.
enum class CallOutcome {
    kAnswered,        // a 2xx (or other non-error) answer; its body may still hold no bid
    kHttpError,       // the DSP answered with a 4xx or 5xx status
    kTimeout,         // the time limit ran out
    kOversized,       // the answer body was larger than the client keeps
    kTransportError,  // anything else: no connection, TLS, malformed URL, body cut short
};

/// One bidder call: the answer body (empty when the call failed) and how it ended.
struct BidderCall {
    std::string body;
    CallOutcome outcome = CallOutcome::kAnswered;
    /// Why the destination policy refused the call (a transport error then).
    Refusal refused = Refusal::kNone;
};

/// SendRequest with the way the call ended beside the body.
boost::asio::awaitable<BidderCall> SendBidRequest(std::string jsonReq, std::string pingUrl,
                                                  std::string version, std::int64_t tmax,
                                                  std::optional<std::int64_t> gZip);

/// Posts the serialised bid request `jsonReq` to a DSP's `pingUrl` and yields the
/// answer body as read, whatever the HTTP status, or the empty answer when the call
/// failed (failures go to the service log). `gZip` 1 sends the body gzip-compressed.
/// `tmax` milliseconds bound the whole call; zero or negative sets no limit.
/// Runs on the calling coroutine's loop client (one connection pool per loop).
boost::asio::awaitable<std::string> SendRequest(std::string jsonReq, std::string pingUrl, std::string version,
                                                std::int64_t tmax, std::optional<std::int64_t> gZip);

/// Loss notices are delivered by the publisher's calls to the loss links, not from
/// the auction: this sends nothing.
void SendLNotices(const std::vector<std::string>& lnotices);

/// Win notices are delivered through the win links: this sends nothing.
void SendWNotices(const std::string& wnotices);

}  // namespace curl
