#pragma once
// One ad request from the validated request to the winning ads: the bid request,
// each bidder in turn (or all at once), the statistics rows, the auction and the rewriting of
// every winner.

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ssp/ad/auction.h"
#include "ssp/ad/bid_check.h"
#include "ssp/ad/call_limit.h"
#include "ssp/ad/links.h"
#include "ssp/ad/macros.h"
#include "ssp/config/service_config.h"
#include "ssp/curl/send_request.h"
#include "ssp/customapi/request.h"
#include "ssp/customapi/response.h"
#include "ssp/ad/run_values.h"
#include "ssp/redisClient/redis_client.h"

namespace ad {

/// What the run hands to the endpoint: impression id to its rewritten winner.
struct PipelineOutput {
    std::map<std::string, customapi::CustomResponse> ads;
};

/// Everything the run talks to outside itself, so tests can stand in for it.
struct PipelineEdges {
    std::function<std::string()> new_request_id;
    /// The request row of one DSP entry; the arguments stay until it is done.
    std::function<boost::asio::awaitable<void>(std::string_view request_id, const customapi::CustomRequest& req,
                                               const std::vector<std::string>& cur, std::int64_t dsp_id,
                                               std::string_view banner_type)>
        track_request;
    /// One bidder call: the answer body (empty when there is none) and how the call ended.
    std::function<boost::asio::awaitable<curl::BidderCall>(std::string body, std::string url,
                                                           std::string version, std::int64_t tmax,
                                                           std::optional<std::int64_t> gzip)>
        send_request;
    /// The response row of one answered DSP entry.
    std::function<void(std::string_view request_id, std::int64_t dsp_id, std::int64_t zone_id,
                       std::string_view banner_type)>
        track_response;
    /// Keeps a VAST document under `key`. Awaited (for a bounded time) when the
    /// winner's wrapper leads the player to it; otherwise started beside the run.
    std::function<boost::asio::awaitable<boost::system::error_code>(std::string markup, std::string key)>
        save_vast;
    /// Keeps an overlay creative under `key` for the player; awaited (for a bounded time).
    std::function<boost::asio::awaitable<boost::system::error_code>(std::string key, std::string markup)>
        store_overlay;
    /// The auction's loss links; the service hands them to curl::SendLNotices.
    std::function<void(const std::vector<std::string>& links)> loss_notices;
    LinkSettings links;
    PriceKeys keys;
    config::BidderFanout fanout = config::BidderFanout::kSequential;
    /// The most a bidder call may take, in milliseconds (see CallLimit).
    std::int64_t tmax_max = 3000;
    /// The most one ad request may take, all its DSPs included.
    std::chrono::milliseconds request_deadline{5000};
};

/// What the seller's account and the exchange add to one run.
struct SaleTerms {
    /// The supply chain every bid request carries (request25::AppendSupplyChainNode);
    /// empty: none.
    std::string schain;
    std::optional<double> account_floor;  // floor of impressions the request gives none
    std::string currency = "USD";         // the exchange's: floors, comparisons, statistics
    std::shared_ptr<const currency::Rates> rates;  // null: only `currency` itself converts
    double max_price = config::kDefaultMaxPrice;    // bids above it (in `currency`) are invalid
};

/// The service's edges: statistics recorders, the bidder client on the calling
/// loop, and `store` for the VAST documents.
PipelineEdges ServiceEdges(redisClient::RedisClient& store, const config::ServiceConfig& config);

/// What an entry point gives the round for each DSP entry it asks.
struct RoundSteps {
    /// The body the entry is sent; called once per entry, in list order, just
    /// before its request row.
    std::function<std::string(const customapi::Dsp&)> body_for;
    /// The entry's request row; the entry stays until it is done.
    std::function<boost::asio::awaitable<void>(const customapi::Dsp&)> track_request;
    /// True when the entry's answers are OpenRTB bid responses the auction reads;
    /// other answers are counted and recorded only.
    std::function<bool(const customapi::Dsp&)> reads_answer;
    /// Optional: given each answer the auction reads, after it was decoded.
    std::function<void(const customapi::Dsp&, std::string answer)> keep_answer;
};

/// The part of a run both entry points share: asks `dsps` (one after another
/// within `tmax` each, or all at once), records their rows, takes the answers,
/// runs the auction, rewrites and stores every winner and hands the loss links to
/// curl::SendLNotices. With `run.site_id` "6" every entry gets its request row
/// and no bidder is called. With `terms` the auction takes valid bids only
/// (GetHighestBid's overload) and each bid kept out is counted. Everything given
/// must stay until it is done.
/// Each call is limited by CallLimit(tmax, edges.tmax_max) and ends before
/// `deadline` less AfterBidders; entries whose turn comes later are not asked
/// (their request rows are recorded) and the auction takes the answers in.
boost::asio::awaitable<AuctionResult> AskAndAuction(std::span<const customapi::Dsp> dsps, std::int64_t tmax,
                                                    const RunValues& run, const RoundSteps& steps,
                                                    const PipelineEdges& edges, const AuctionTerms* terms,
                                                    Clock::time_point deadline);

/// Runs one validated ad request (see the file comment), within
/// `edges.request_deadline` of its start. DSP entries are asked
/// strictly one after another, each call bounded by the request's tmax, or with
/// `edges.fanout` parallel all at once, which yields the same output, rows and
/// lines (lines of different DSPs may come in another order). Every entry gets a
/// request row, in list order; with the site id "6" no bidder is called. The loss
/// links of the auction go to curl::SendLNotices before the output is returned.
/// A VAST winner whose wrapper leads the player to a document that the store did
/// not keep within a short wait is left out of the output (and counted): sold, it
/// would never play.
/// `req` and `edges` must stay until the run is done.
boost::asio::awaitable<PipelineOutput> Ssp_adprocessing(const customapi::CustomRequest& req,
                                                        const PipelineEdges& edges);

/// The same for a sale under `sale`: every bid request carries its supply chain,
/// and the auction takes valid bids only, compared in the exchange's currency
/// (bid_check.h); each bid kept out is counted and gets its loss link, and the
/// winners' impression beacons carry their price in the exchange's currency.
boost::asio::awaitable<PipelineOutput> Ssp_adprocessing(const customapi::CustomRequest& req,
                                                        const PipelineEdges& edges, const SaleTerms& sale);

}  // namespace ad
