/*
 * Maps service events to numbered cells and later turns the same cells into Prometheus text. The
 * recording functions compute an index from a block's first cell plus an enum value or a DSP slot,
 * and Scrape reads the merged cells with the same arithmetic, so a change of offset on one side
 * needs the same change on the other. Values that are replaced instead of added up, such as the
 * thread gauges and the last roll-up, live in relaxed atomics here. Table counts and dropped log
 * lines come from callbacks installed through SetScrapeSources, which a mutex guards against a
 * scrape running at the same time.
 */
#include "ssp/metrics/metrics.h"

#include <atomic>
#include <cmath>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "ssp/metrics/dsp_slots.h"
#include "ssp/metrics/exposition.h"
#include "ssp/metrics/process_stats.h"
#include "ssp/metrics/shard.h"

namespace metrics {
namespace {

// In this and the following tables the position of a name must match the Index() of its enum
// value: the recorder adds at first cell + Index(value), and Scrape labels first cell + i with
// name i. Swapping two names relabels counts without a compile error, and a name too few leaves an
// empty label, since std::array fills the rest with empty views.
constexpr std::array<std::string_view, kAdOutcomes> kOutcomeNames{"with_ads", "without_ads", "rejected"};
constexpr std::array<std::string_view, kDspAnswers> kAnswerNames{
    "bid", "no_bid", "timeout", "transport_error", "http_error", "oversized"};
constexpr std::array<std::string_view, kNoticeKinds> kNoticeNames{"win", "billing", "loss"};
constexpr std::array<std::string_view, kKeyRefusals> kKeyRefusalNames{"missing", "unknown"};
// These strings are lookup keys as well as labels: CountRefused compares the caller's text with
// them, so rewording one here alone would stop that reason from being counted.
constexpr std::array<std::string_view, kRefusedReasons> kRefusedReasonNames{
    "loopback",  "private",     "link_local", "unique_local", "multicast",
    "broadcast", "unspecified", "not_listed", "own_listener"};
// CountBidRejected takes a bare number, so here no enum type of this file guards the order of the
// names.
constexpr std::array<std::string_view, kBidRejections> kRejectionNames{
    "below_floor", "below_deal_floor", "price", "impression", "deal", "currency", "rate"};
constexpr std::array<std::string_view, kVastAnswers> kVastNames{"served", "not_found"};
constexpr std::array<std::string_view, kTables> kTableNames{"ssp_vx_request_stats", "ssp_vx_response_stats",
                                                            "ssp_vx_win_stats", "ssp_vx_vast_stats"};
constexpr std::array<std::string_view, kDependencies> kDependencyNames{"redis", "clickhouse"};
constexpr std::array<std::string_view, kConnectionStages> kStageNames{"head", "body", "write"};
constexpr std::array<std::string_view, kKeyRoutes> kKeyRouteNames{"/vast_wrapper", "/VastWrapper"};
// The order matters beyond the labels: the scrape of unsigned links writes just the first two
// entries, and refused links use the position as a row number.
constexpr std::array<std::string_view, kLinkRoutes> kLinkRouteNames{"/imp_url", "/vast_tracking", "/win_notice",
                                                                    "/billing_notice", "/loss_notice"};
// The size of this set is also the row width of the refused-link cells, so another reason moves
// the cells of every route after the first.
constexpr std::array<std::string_view, kLinkRefusals> kLinkRefusalNames{"unsigned", "bad_signature", "expired"};

// Written by the roll-up (one run an hour) and read by scrapes: plain stores.
std::atomic<std::int64_t> rollup_last_hour{0};
// Kept in whole microseconds so that it fits an integer atomic; Scrape divides by 1e6, so a run of
// 1500 ms is stored as 1,500,000 and shown as 1.5.
std::atomic<std::uint64_t> rollup_last_duration_us{0};

// Guards the object behind Sources(). As a function-local static it is built on first use, so it
// is ready even for a call made during static initialisation of another translation unit.
std::mutex& SourcesMutex() {
    static std::mutex mu;
    return mu;
}

// Hands out a reference to the one shared object, so a caller must hold SourcesMutex() for as long
// as it uses the result.
ScrapeSources& Sources() {
    static ScrapeSources s;
    return s;
}

// Each DSP slot owns kDspStride consecutive cells from cell::kDsp on, and this finds the cell at
// `offset` within the slot of `dsp_id`. Ids that came after the kept slots were taken share the
// slot kOtherDspSlot. The recorders ask with offset 0 and add the field offsets themselves, which
// keeps it to one slot lookup per event.
std::size_t DspCell(std::int64_t dsp_id, std::size_t offset) {
    return cell::kDsp + GlobalDspSlots().SlotOf(dsp_id) * cell::kDspStride + offset;
}

// Builds the list of label and first cell once, then walks it again for each family. The repeated
// loops are needed because the text format wants all samples of one family together, so the output
// cannot go DSP by DSP.
void WriteDsp(Exposition& x, const std::vector<std::uint64_t>& c) {
    // Slots in use, then "other" when anything was counted there.
    std::vector<std::pair<std::string, std::size_t>> slots;
    for (std::size_t s = 0; s < kDspIdsKept; ++s) {
        // A slot without an id has not been given to a DSP yet and gets no series, so a DSP shows
        // up once it has taken a slot.
        if (auto id = GlobalDspSlots().IdAt(s)) {
            slots.emplace_back(std::to_string(*id), cell::kDsp + s * cell::kDspStride);
        }
    }
    const std::size_t other = cell::kDsp + kOtherDspSlot * cell::kDspStride;
    // Wins are tested as well as calls because CountDspWin can reach the shared slot by itself; a
    // test on calls alone would hide wins counted there without a call.
    if (c[other + cell::kDspCalls] > 0 || c[other + cell::kDspWins] > 0) {
        slots.emplace_back("other", other);
    }
    x.Family("orvane_dsp_calls_total", "counter",
             "Bid requests sent, per DSP id (ids beyond the first 64 are \"other\").");
    for (const auto& [id, base] : slots) {
        x.Sample("orvane_dsp_calls_total", {{"dsp", id}}, c[base + cell::kDspCalls]);
    }
    x.Family("orvane_dsp_answers_total", "counter", "Bidder calls by how they ended, per DSP id.");
    for (const auto& [id, base] : slots) {
        for (std::size_t k = 0; k < kDspAnswers; ++k) {
            // The answer kinds sit in consecutive cells from kDspAnswered on, in the order of
            // kAnswerNames. Kinds never seen are written as 0, which gives a DSP its full set of
            // series from the first scrape that lists it.
            x.Sample("orvane_dsp_answers_total", {{"dsp", id}, {"kind", kAnswerNames[k]}},
                     c[base + cell::kDspAnswered + k]);
        }
    }
    x.Family("orvane_dsp_call_duration_seconds", "histogram", "Duration of bidder calls, per DSP id.");
    for (const auto& [id, base] : slots) {
        // Passes the address of the histogram's first cell; the cells after it belong to the same
        // histogram, so the vector must hold the whole block.
        x.Histogram("orvane_dsp_call_duration_seconds", {{"dsp", id}}, &c[base + cell::kDspLatency]);
    }
    x.Family("orvane_dsp_bids_total", "counter", "Bids in the DSPs' answers, per DSP id.");
    for (const auto& [id, base] : slots) {
        x.Sample("orvane_dsp_bids_total", {{"dsp", id}}, c[base + cell::kDspBids]);
    }
    x.Family("orvane_dsp_wins_total", "counter", "Impressions won in the auction, per DSP id.");
    for (const auto& [id, base] : slots) {
        x.Sample("orvane_dsp_wins_total", {{"dsp", id}}, c[base + cell::kDspWins]);
    }
    x.Family("orvane_dsp_won_price_total", "counter",
             "Sum of the winning bids' prices (per thousand, as bid), per DSP id.");
    for (const auto& [id, base] : slots) {
        // The cell holds millionths of the price unit, as added by CountDspWin: wins at 1.25 and
        // 0.5 add 1,250,000 and 500,000, and 1,750,000 / 1e6 is written as 1.75.
        x.Sample("orvane_dsp_won_price_total", {{"dsp", id}},
                 static_cast<double>(c[base + cell::kDspWonMicros]) / 1e6);
    }
}

// Joins two origins: the row counts in `t`, which the tables' writers keep, and the INSERT
// durations, which are in the merged cells `c`. Both are indexed by the Table value, in the order
// of kTableNames.
void WriteTables(Exposition& x, const std::vector<std::uint64_t>& c,
                 const std::array<TableCounts, kTables>& t) {
    struct Column {
        std::string_view name, type, help;
        // Pointer to the member of TableCounts that the column shows, which lets one loop write
        // all the families. A new count needs a member in the struct and a row below.
        std::uint64_t TableCounts::*field;
    };
    const Column columns[] = {
        {"orvane_stats_rows_queued_total", "counter", "Statistics rows accepted into a table's queue.",
         &TableCounts::queued},
        {"orvane_stats_rows_written_total", "counter", "Statistics rows ClickHouse accepted.",
         &TableCounts::written},
        {"orvane_stats_rows_dropped_total", "counter",
         "Statistics rows dropped (queue full, or lost at shutdown).", &TableCounts::dropped},
        {"orvane_stats_queue_rows", "gauge", "Statistics rows waiting or in flight.", &TableCounts::length},
        {"orvane_stats_rows_resent_total", "counter",
         "Statistics rows sent again after an insert whose answer was lost.", &TableCounts::resent},
    };
    for (const Column& col : columns) {
        x.Family(col.name, col.type, col.help);
        for (std::size_t i = 0; i < kTables; ++i) {
            x.Sample(col.name, {{"table", kTableNames[i]}}, t[i].*col.field);
        }
    }
    x.Family("orvane_stats_insert_duration_seconds", "histogram",
             "Duration of statistics INSERTs, per table.");
    for (std::size_t i = 0; i < kTables; ++i) {
        x.Histogram("orvane_stats_insert_duration_seconds", {{"table", kTableNames[i]}},
                    &c[cell::kInsertLatency + i * kHistogramCells]);
    }
}

std::atomic<std::size_t> io_threads{0};
// A gauge that is overwritten, not added to. Per-thread cells would not do for it, since they are
// summed when merged.
std::atomic<std::size_t> io_threads_taking{0};

void WriteIoThreads(Exposition& x) {
    x.Family("orvane_io_threads", "gauge", "I/O threads serving connections.");
    x.Sample("orvane_io_threads", {}, io_threads.load(std::memory_order_relaxed));
    x.Family("orvane_io_threads_taking_connections", "gauge", "I/O threads new connections go to.");
    x.Sample("orvane_io_threads_taking_connections", {}, io_threads_taking.load(std::memory_order_relaxed));
}

// Reads the process figures once and writes every sample from that one reading. The names carry no
// service prefix because they are the conventional Prometheus process metrics, which common
// dashboards look up by these names.
void WriteProcess(Exposition& x) {
    const ProcessStats p = ReadProcessStats();
    x.Family("process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.");
    x.Sample("process_cpu_seconds_total", {}, p.cpu_seconds);
    x.Family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
    x.Sample("process_resident_memory_bytes", {}, p.resident_bytes);
    x.Family("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.");
    x.Sample("process_virtual_memory_bytes", {}, p.virtual_bytes);
    x.Family("process_open_fds", "gauge", "Number of open file descriptors.");
    x.Sample("process_open_fds", {}, p.open_fds);
    x.Family("process_max_fds", "gauge", "Maximum number of open file descriptors.");
    x.Sample("process_max_fds", {}, p.max_fds);
    x.Family("process_start_time_seconds", "gauge", "Start time of the process since unix epoch in seconds.");
    x.Sample("process_start_time_seconds", {}, p.start_time_seconds);
}

}  // namespace

// Replaces both gauges. Relaxed order is enough because no other data is published through them; a
// scrape between the two stores may pair the new total with the earlier second value.
void SetIoThreads(std::size_t threads, std::size_t taking_connections) {
    io_threads.store(threads, std::memory_order_relaxed);
    io_threads_taking.store(taking_connections, std::memory_order_relaxed);
}

// Adds one outcome and one duration per request, so once recording has stopped the histogram's
// count equals the sum over the outcomes.
void CountAdRequest(AdOutcome outcome, std::chrono::nanoseconds duration) {
    AddTo(cell::kAdRequests + Index(outcome));
    ObserveIn(cell::kAdLatency, Micros(duration));
}

// Counts the call, its ending and its duration whatever the answer was, so timeouts and errors are
// part of the latency histogram too.
void CountDspCall(std::int64_t dsp_id, DspAnswer answer, std::chrono::nanoseconds duration,
                  std::uint64_t bids) {
    const std::size_t base = DspCell(dsp_id, 0);
    AddTo(base + cell::kDspCalls);
    AddTo(base + cell::kDspAnswered + Index(answer));
    // Adding 0 would change nothing, so the common call without a bid skips that write.
    if (bids > 0) {
        AddTo(base + cell::kDspBids, bids);
    }
    ObserveIn(base + cell::kDspLatency, Micros(duration));
}

void CountDspWin(std::int64_t dsp_id, double price) {
    const std::size_t base = DspCell(dsp_id, 0);
    AddTo(base + cell::kDspWins);
    // The win above is counted in any case; only a finite, positive price goes into the sum. NaN
    // or infinity has no meaningful integer form, and a negative value cast to unsigned would
    // become a huge addition.
    if (std::isfinite(price) && price > 0) {
        AddTo(base + cell::kDspWonMicros, static_cast<std::uint64_t>(std::llround(price * 1e6)));
    }
}

void CountNotice(NoticeKind kind, bool relayed) {
    // The flag picks one of two blocks with one cell per notice kind, and the kind picks the cell,
    // so a notice is counted as relayed or as refused, never both.
    AddTo((relayed ? cell::kNoticesRelayed : cell::kNoticesRefused) + Index(kind));
}

void CountKeyRefused(KeyRefusal reason) { AddTo(cell::kKeysRefused + Index(reason)); }

void CountConnectionTimedOut(ConnectionStage stage) { AddTo(cell::kConnectionsTimedOut + Index(stage)); }
namespace {

// Finds the reason's position in kRefusedReasonNames and uses it as the offset from `first`. For
// example "link_local" is entry 2 and adds to first + 2. `first` must begin a block of
// kRefusedReasons cells, which is what lets bidder calls and relays share this search. Text that
// matches no name falls out of the loop and adds nothing.
void CountRefused(std::size_t first, std::string_view reason) {
    for (std::size_t i = 0; i < kRefusedReasons; ++i) {
        if (kRefusedReasonNames[i] == reason) {
            AddTo(first + i);
            return;
        }
    }
}

}  // namespace

void CountBidderCallRefused(std::string_view reason) { CountRefused(cell::kBidderCallsRefused, reason); }

void CountRelayRefused(std::string_view reason) { CountRefused(cell::kRelaysRefused, reason); }

void CountBidRejected(std::size_t reason) {
    // The reason arrives as a plain number, so it is checked here: a value of kBidRejections or
    // more would add to a cell that belongs to another metric.
    if (reason < kBidRejections) {
        AddTo(cell::kBidsRejected + reason);
    }
}

void CountUnattributed() { AddTo(cell::kUnattributed); }

void CountBeacon() { AddTo(cell::kBeacons); }

void CountPlayerEvent() { AddTo(cell::kPlayerEvents); }

void CountVastDocument(VastAnswer answer) { AddTo(cell::kVastDocuments + Index(answer)); }

void CountStoreKeyRefused(KeyRoute route) { AddTo(cell::kStoreKeysRefused + Index(route)); }

void CountLinkRefused(LinkRoute route, LinkRefusal reason) {
    // The cells form a table with one row per route and one column per reason. An expired billing
    // link has route 3 and reason 2, so with three reasons it lands at 3 * 3 + 2 = 11 from the
    // start. Scrape repeats this formula.
    AddTo(cell::kLinksRefused + Index(route) * kLinkRefusals + Index(reason));
}

// Scrape writes only the first two routes of this block; counts for a notice route would be stored
// but not shown.
void CountUnsignedLinkTaken(LinkRoute route) { AddTo(cell::kUnsignedLinksTaken + Index(route)); }

// Scrape shows the impression, player event and billing cells, each under a family of its own.
// Another route passed here needs its own output there before its count can be seen.
void CountLinkRepeated(LinkRoute route) { AddTo(cell::kLinksRepeated + Index(route)); }

void CountSeenUnchecked(LinkRoute route) { AddTo(cell::kSeenUnchecked + Index(route)); }

void CountVastUnsold() { AddTo(cell::kVastUnsold); }

void ObserveInsert(Table table, std::chrono::nanoseconds duration) {
    // One histogram of kHistogramCells cells per table, laid end to end, so the table with index 2
    // starts 2 * kHistogramCells after the first.
    ObserveIn(cell::kInsertLatency + Index(table) * kHistogramCells, Micros(duration));
}

// The duration of a failed call is left out, which keeps timeouts and quick refusals from
// distorting the round trips of calls that worked.
void CountDependencyCall(Dependency dependency, bool ok, std::chrono::nanoseconds duration) {
    if (ok) {
        ObserveIn(cell::kDependencyRtt + Index(dependency) * kHistogramCells, Micros(duration));
    } else {
        AddTo(cell::kDependencyErrors + Index(dependency));
    }
}

void CountRollupRun(bool ok, std::int64_t hour_start, std::chrono::nanoseconds duration) {
    AddTo(cell::kRollupRuns);
    // A failed run counts as a run and as a failure, then returns before the stores below, so the
    // gauges keep describing the last success.
    if (!ok) {
        AddTo(cell::kRollupFailures);
        return;
    }
    rollup_last_hour.store(hour_start, std::memory_order_relaxed);
    rollup_last_duration_us.store(Micros(duration), std::memory_order_relaxed);
}

// Replaces both callbacks at once under the lock, so a scrape sees either the old pair or the new
// pair. An empty function is allowed and means that source is skipped.
void SetScrapeSources(ScrapeSources sources) {
    std::lock_guard lock(SourcesMutex());
    Sources() = std::move(sources);
}

// Gathers everything first, cells and then callbacks, and formats afterwards. The parts are read
// one after another, so one scrape is not a snapshot of a single instant.
std::string Scrape() {
    const std::vector<std::uint64_t> c = CollectCells();
    // Zeroed so that without a `tables` source the table series are still written, with the value
    // 0.
    std::array<TableCounts, kTables> tables{};
    // Owns copies of the strings because the callback passes views, while the lines are written
    // long after it has returned.
    struct Dropped {
        std::string output;
        std::string kind;
        std::uint64_t lines;
    };
    std::vector<Dropped> dropped_lines;
    {
        // Held while the callbacks run, so they cannot be replaced in mid-call. A callback must
        // therefore not call Scrape or SetScrapeSources: the mutex is not recursive. The block
        // ends before the formatting, which needs no lock.
        std::lock_guard lock(SourcesMutex());
        if (Sources().tables) {
            tables = Sources().tables();
        }
        if (Sources().dropped_log_lines) {
            // The lambda refers to the local `dropped_lines`, so the source must make its calls
            // before it returns and must not keep the function.
            Sources().dropped_log_lines([&](std::string_view output, std::string_view kind, std::uint64_t lines) {
                dropped_lines.push_back({std::string(output), std::string(kind), lines});
            });
        }
    }

    Exposition x;
    x.Family("orvane_ad_requests_total", "counter", "Ad requests answered, by outcome.");
    for (std::size_t i = 0; i < kAdOutcomes; ++i) {
        x.Sample("orvane_ad_requests_total", {{"outcome", kOutcomeNames[i]}}, c[cell::kAdRequests + i]);
    }
    x.Family("orvane_ad_request_duration_seconds", "histogram",
             "Time from an ad request's body to its answer.");
    x.Histogram("orvane_ad_request_duration_seconds", {}, &c[cell::kAdLatency]);

    WriteDsp(x, c);

    x.Family("orvane_notices_relayed_total", "counter",
             "Win, billing and loss notices relayed to the bidder.");
    for (std::size_t i = 0; i < kNoticeKinds; ++i) {
        x.Sample("orvane_notices_relayed_total", {{"kind", kNoticeNames[i]}}, c[cell::kNoticesRelayed + i]);
    }
    x.Family("orvane_notices_refused_total", "counter",
             "Notices not relayed (link unreadable or relay failed).");
    for (std::size_t i = 0; i < kNoticeKinds; ++i) {
        x.Sample("orvane_notices_refused_total", {{"kind", kNoticeNames[i]}}, c[cell::kNoticesRefused + i]);
    }
    x.Family("orvane_publisher_keys_refused_total", "counter",
             "Ad requests refused with 401 for a missing or unknown API key.");
    for (std::size_t i = 0; i < kKeyRefusals; ++i) {
        x.Sample("orvane_publisher_keys_refused_total", {{"reason", kKeyRefusalNames[i]}},
                 c[cell::kKeysRefused + i]);
    }
    x.Family("orvane_connections_timed_out_total", "counter",
             "Connections closed because the head, the body or the answer did not pass within its deadline.");
    for (std::size_t i = 0; i < kConnectionStages; ++i) {
        x.Sample("orvane_connections_timed_out_total", {{"stage", kStageNames[i]}},
                 c[cell::kConnectionsTimedOut + i]);
    }
    x.Family("orvane_bidder_calls_refused_total", "counter",
             "Bidder calls not made: the destination policy refused every address, by reason.");
    for (std::size_t i = 0; i < kRefusedReasons; ++i) {
        x.Sample("orvane_bidder_calls_refused_total", {{"reason", kRefusedReasonNames[i]}},
                 c[cell::kBidderCallsRefused + i]);
    }
    x.Family("orvane_relays_refused_total", "counter",
             "Notice relays not made: the destination policy refused every address, by reason.");
    for (std::size_t i = 0; i < kRefusedReasons; ++i) {
        x.Sample("orvane_relays_refused_total", {{"reason", kRefusedReasonNames[i]}}, c[cell::kRelaysRefused + i]);
    }
    x.Family("orvane_bids_rejected_total", "counter",
             "Bids kept out of the auction, by reason (below a floor, or invalid).");
    for (std::size_t i = 0; i < kBidRejections; ++i) {
        x.Sample("orvane_bids_rejected_total", {{"reason", kRejectionNames[i]}}, c[cell::kBidsRejected + i]);
    }
    x.Family("orvane_ad_requests_unattributed_total", "counter",
             "Ad requests of no seller account: no supply chain node of the exchange.");
    x.Sample("orvane_ad_requests_unattributed_total", {}, c[cell::kUnattributed]);
    x.Family("orvane_beacons_total", "counter", "Impression beacons recorded.");
    x.Sample("orvane_beacons_total", {}, c[cell::kBeacons]);
    x.Family("orvane_player_events_total", "counter", "VAST player events recorded.");
    x.Sample("orvane_player_events_total", {}, c[cell::kPlayerEvents]);
    x.Family("orvane_vast_documents_total", "counter", "VAST document requests, by answer.");
    for (std::size_t i = 0; i < kVastAnswers; ++i) {
        x.Sample("orvane_vast_documents_total", {{"result", kVastNames[i]}}, c[cell::kVastDocuments + i]);
    }
    x.Family("orvane_store_keys_refused_total", "counter",
             "VAST document requests whose key is not a document or overlay key, answered Not Found "
             "without a store read, by route.");
    for (std::size_t i = 0; i < kKeyRoutes; ++i) {
        x.Sample("orvane_store_keys_refused_total", {{"route", kKeyRouteNames[i]}}, c[cell::kStoreKeysRefused + i]);
    }
    x.Family("orvane_links_refused_total", "counter",
             "Links of the service refused on arrival (nothing recorded or relayed), by route and reason.");
    for (std::size_t i = 0; i < kLinkRoutes; ++i) {
        for (std::size_t k = 0; k < kLinkRefusals; ++k) {
            // Same row and column arithmetic as in CountLinkRefused; the two must change together.
            x.Sample("orvane_links_refused_total", {{"route", kLinkRouteNames[i]}, {"reason", kLinkRefusalNames[k]}},
                     c[cell::kLinksRefused + i * kLinkRefusals + k]);
        }
    }
    x.Family("orvane_links_unsigned_taken_total", "counter",
             "Unsigned beacon and player event links recorded while ORVANE_UNSIGNED_LINKS=accept, by route.");
    for (std::size_t i = 0; i < 2; ++i) {  // the relays never take unsigned links
        x.Sample("orvane_links_unsigned_taken_total", {{"route", kLinkRouteNames[i]}}, c[cell::kUnsignedLinksTaken + i]);
    }
    x.Family("orvane_beacons_duplicate_total", "counter",
             "Impression beacons that came again: answered, recorded nowhere.");
    // Repeats are recorded in one block indexed by route but published under a family per kind of
    // link, so this one picks its cell by enum value instead of looping.
    x.Sample("orvane_beacons_duplicate_total", {}, c[cell::kLinksRepeated + Index(LinkRoute::kImpression)]);
    x.Family("orvane_player_events_duplicate_total", "counter",
             "One-shot VAST player events that came again for their ad: answered, recorded nowhere.");
    x.Sample("orvane_player_events_duplicate_total", {}, c[cell::kLinksRepeated + Index(LinkRoute::kVastTracking)]);
    x.Family("orvane_notices_duplicate_total", "counter", "Billing links that came again: answered, not relayed.");
    x.Sample("orvane_notices_duplicate_total", {{"route", kLinkRouteNames[Index(LinkRoute::kBilling)]}},
             c[cell::kLinksRepeated + Index(LinkRoute::kBilling)]);
    x.Family("orvane_dedupe_unchecked_total", "counter",
             "Links recorded or relayed unchecked for a repeat: the store did not answer in time, by route.");
    // Lists the routes by name because they are not adjacent: impression and player events are 0
    // and 1, billing is 3. A loop over a range would also write the win notices.
    for (LinkRoute r : {LinkRoute::kImpression, LinkRoute::kVastTracking, LinkRoute::kBilling}) {
        x.Sample("orvane_dedupe_unchecked_total", {{"route", kLinkRouteNames[Index(r)]}},
                 c[cell::kSeenUnchecked + Index(r)]);
    }
    x.Family("orvane_vast_unsold_total", "counter",
             "VAST winners not sold because the store could not keep the document their wrapper leads to.");
    x.Sample("orvane_vast_unsold_total", {}, c[cell::kVastUnsold]);

    WriteTables(x, c, tables);

    x.Family("orvane_dependency_errors_total", "counter", "Failed calls to Redis and ClickHouse.");
    for (std::size_t i = 0; i < kDependencies; ++i) {
        x.Sample("orvane_dependency_errors_total", {{"dependency", kDependencyNames[i]}},
                 c[cell::kDependencyErrors + i]);
    }
    x.Family("orvane_dependency_rtt_seconds", "histogram",
             "Round trip of successful calls to Redis and ClickHouse.");
    for (std::size_t i = 0; i < kDependencies; ++i) {
        x.Histogram("orvane_dependency_rtt_seconds", {{"dependency", kDependencyNames[i]}},
                    &c[cell::kDependencyRtt + i * kHistogramCells]);
    }

    x.Family("orvane_rollup_runs_total", "counter", "Hourly roll-up runs.");
    x.Sample("orvane_rollup_runs_total", {}, c[cell::kRollupRuns]);
    x.Family("orvane_rollup_failures_total", "counter", "Hourly roll-up runs that failed.");
    x.Sample("orvane_rollup_failures_total", {}, c[cell::kRollupFailures]);
    x.Family("orvane_rollup_last_hour_seconds", "gauge",
             "Start of the last hour rolled up (Unix seconds; 0: none yet).");
    x.Sample("orvane_rollup_last_hour_seconds", {},
             static_cast<std::uint64_t>(
                 std::max<std::int64_t>(0, rollup_last_hour.load(std::memory_order_relaxed))));
    x.Family("orvane_rollup_last_duration_seconds", "gauge", "Duration of the last successful roll-up run.");
    x.Sample("orvane_rollup_last_duration_seconds", {},
             static_cast<double>(rollup_last_duration_us.load(std::memory_order_relaxed)) / 1e6);

    x.Family("orvane_log_lines_dropped_total", "counter",
             "Diagnostic lines dropped: their queue was full (kind queue_full), or the statement that logs "
             "them (kind file:line) went past its output's rate.");
    // Series exist just for the output and kind pairs the source reported, so without drops the
    // family has no samples.
    for (const Dropped& d : dropped_lines) {
        x.Sample("orvane_log_lines_dropped_total", {{"output", d.output}, {"kind", d.kind}}, d.lines);
    }

    WriteIoThreads(x);
    WriteProcess(x);
    return x.Take();
}

}  // namespace metrics
