#pragma once
// Bidder calls and the notice senders of the auction path.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace curl {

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
