#pragma once
// What the service counts, and the text a scrape returns.
//
// Recording is cheap enough for every request: each call adds to the calling
// thread's own cells (see shard.h). Scrape() merges the threads' cells and adds
// the values read at scrape time (statistics queues, diagnostics drops, /proc).

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ssp/metrics/layout.h"

namespace metrics {

/// One POST "/ssp_request", from the body read to the answer built.
void CountAdRequest(AdOutcome outcome, std::chrono::nanoseconds duration);

/// One bidder call of DSP entry `dsp_id`: how it ended, how long it took and
/// how many bids its answer held.
void CountDspCall(std::int64_t dsp_id, DspAnswer answer, std::chrono::nanoseconds duration,
                  std::uint64_t bids);

/// An impression won in the auction by `dsp_id` at `price` (as bid, per thousand).
void CountDspWin(std::int64_t dsp_id, double price);

/// A notice relayed to the bidder, or refused (bad link, relay failed).
void CountNotice(NoticeKind kind, bool relayed);

/// An ad request refused for its API key (missing or unknown).
void CountKeyRefused(KeyRefusal reason);
/// A bidder call, or a notice relay, the destination policy refused, by the
/// policy's reason ("loopback", "private", "link_local", "unique_local",
/// "multicast", "broadcast", "unspecified", "not_listed", "own_listener"; any
/// other text is not counted).
void CountBidderCallRefused(std::string_view reason);
void CountRelayRefused(std::string_view reason);

/// A bid kept out of an auction; `reason` indexes ad::BidRejection.
void CountBidRejected(std::size_t reason);

/// An ad request, under an accounts file, of no seller account: its bid
/// requests carry no supply chain node of the exchange.
void CountUnattributed();

/// A connection closed because its stage's deadline passed.
void CountConnectionTimedOut(ConnectionStage stage);

/// An impression beacon recorded as a win row.
void CountBeacon();
/// A VAST player event recorded.
void CountPlayerEvent();
/// A VAST document request answered.
void CountVastDocument(VastAnswer answer);
/// A VAST document or overlay request whose key is not one the route reads: answered
/// as not found without asking the store.
void CountStoreKeyRefused(KeyRoute route);
/// A signed link of the service refused on arrival: nothing was recorded or relayed.
void CountLinkRefused(LinkRoute route, LinkRefusal reason);
/// An unsigned beacon or player event link recorded (ORVANE_UNSIGNED_LINKS=accept).
void CountUnsignedLinkTaken(LinkRoute route);
/// A beacon, billing link or one-shot player event that came again: answered as
/// usual, recorded and relayed nowhere.
void CountLinkRepeated(LinkRoute route);
/// A link recorded (or relayed) without knowing whether it came before: the store
/// did not answer in time.
void CountSeenUnchecked(LinkRoute route);
/// A VAST winner left out of its answer: the store could not keep the document its
/// wrapper leads the player to.
void CountVastUnsold();

/// The I/O threads, and how many of them take new connections now.
void SetIoThreads(std::size_t threads, std::size_t taking_connections);

/// One INSERT of a statistics block, successful or not.
void ObserveInsert(Table table, std::chrono::nanoseconds duration);

/// One call to Redis or ClickHouse: a failure counts as an error, a success's
/// round trip goes into the dependency's histogram.
void CountDependencyCall(Dependency dependency, bool ok, std::chrono::nanoseconds duration);

/// One roll-up run of the hour starting at `hour_start` (Unix seconds).
void CountRollupRun(bool ok, std::int64_t hour_start, std::chrono::nanoseconds duration);

/// Counters a statistics table's writer keeps itself.
struct TableCounts {
    std::uint64_t queued = 0;   // rows accepted into the queue since start
    std::uint64_t written = 0;  // rows ClickHouse accepted
    std::uint64_t dropped = 0;  // rows refused or lost
    std::uint64_t length = 0;   // rows waiting or in flight now
    std::uint64_t resent = 0;   // rows sent again after an insert with no answer
};

/// Values read when scraped, from packages that keep them anyway.
struct ScrapeSources {
    std::function<std::array<TableCounts, kTables>()> tables;
    /// Hands over the diagnostic lines dropped so far, per output and kind.
    std::function<void(const std::function<void(std::string_view output, std::string_view kind, std::uint64_t)>&)>
        dropped_log_lines;
};

/// Installs the sources; call once at start-up, before the first scrape.
void SetScrapeSources(ScrapeSources sources);

/// The whole exposition (Prometheus text format 0.0.4).
std::string Scrape();

/// The content type of Scrape()'s text.
inline constexpr const char* kContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace metrics
