#include "ssp/ad/pipeline.h"

#include <boost/asio/this_coro.hpp>
#include <chrono>

#include "ssp/ad/ask_at_once.h"
#include "ssp/ad/auction.h"
#include "ssp/ad/decode_bid_response.h"
#include "ssp/ad/rewrite.h"
#include "ssp/ad/run_values.h"
#include "ssp/ad/store_wait.h"
#include "ssp/curl/send_request.h"
#include "ssp/logger/logger.h"
#include "ssp/metrics/metrics.h"
#include "ssp/request25/form.h"
#include "ssp/request25/privacy.h"
#include "ssp/request25/serialize.h"
#include "ssp/request25/supply_chain.h"

namespace ad {
namespace {

// Site "6" is the publisher's switch for recording requests without asking anyone.
constexpr std::string_view kRecordOnlySite = "6";
constexpr std::string_view kOpenRtb25 = "2.5";
// 2.6 bidders get their own layout (request25::LayoutFor) and answer in the same
// bid response form, so their answers take part as well.
constexpr std::string_view kOpenRtb26 = "2.6";
static_assert(kBidRejections == metrics::kBidRejections);

// The body one DSP entry receives. Every entry gets the bid request with its own
// auction type, currencies and source: a bidder must never see another bidder's
// values, and OpenRTB 2.x bidders of other versions read the 2.5 form as well.
std::string BodyFor(request25::BidRequest& br, const customapi::Dsp& dsp, std::int64_t tmax,
                    std::string_view schain) {
    if (!dsp.Source) {
        br.Source.reset();
    }
    request25::SetDspFields(br, dsp, tmax);
    const request25::Layout layout = request25::LayoutFor(dsp.Ver);
    request25::PlacePrivacy(br, layout);
    request25::PlaceSupplyChain(br, schain, layout);
    auto body = request25::Serialize(br);
    if (!body) {
        SSP_LOG("Error :", body.error());
        return {};
    }
    return std::move(*body);
}

std::uint64_t BidCount(const BidResponse& response) {
    std::uint64_t n = 0;
    for (const SeatBid& seat : response.SeatBids) {
        for (const auto& bid : seat.Bids) {
            n += bid ? 1 : 0;
        }
    }
    return n;
}

metrics::DspAnswer AnswerKind(curl::CallOutcome outcome, std::uint64_t bids) {
    switch (outcome) {
        case curl::CallOutcome::kAnswered:
            return bids > 0 ? metrics::DspAnswer::kBid : metrics::DspAnswer::kNoBid;
        case curl::CallOutcome::kHttpError:
            return metrics::DspAnswer::kHttpError;
        case curl::CallOutcome::kTimeout:
            return metrics::DspAnswer::kTimeout;
        case curl::CallOutcome::kOversized:
            return metrics::DspAnswer::kOversized;
        case curl::CallOutcome::kTransportError:
            break;
    }
    return metrics::DspAnswer::kTransportError;
}

// The rewritten winner, or nothing when the document its wrapper leads the player
// to could not be stored in time: such an ad is not sold (see Ssp_adprocessing).
boost::asio::awaitable<std::optional<customapi::CustomResponse>> RewriteAndStore(customapi::CustomResponse winner,
                                                                                 const RunValues& run,
                                                                                 const PipelineEdges& edges,
                                                                                 std::optional<double> won_price) {
    RewrittenWinner r = RewriteWinner(std::move(winner), run, edges.links, edges.keys, won_price);
    curl::SendWNotices(r.win_link);
    bool stored = true;
    if (r.document) {
        auto save = edges.save_vast(r.document->markup, r.document->key);
        // The answer carries the wrapper instead of the document: the player fetches it.
        if (!r.overlay && r.winner.Adm != r.document->markup) {
            stored = co_await StoredWithin(std::move(save), kDocumentStoreWait);
        } else {
            StoreInBackground(co_await boost::asio::this_coro::executor, std::move(save));
        }
        logger::StdErr(r.document->link);
    }
    if (r.overlay) {
        // The player may ask for the overlay as soon as it has the ad: stored first.
        auto store = edges.store_overlay(std::move(r.overlay->key), std::move(r.overlay->markup));
        const bool overlay_stored = co_await StoredWithin(std::move(store), kDocumentStoreWait);
        stored = overlay_stored && stored;
        logger::StdErr(r.overlay->link);
    }
    if (!stored) {
        metrics::CountVastUnsold();
        co_return std::nullopt;
    }
    co_return std::move(r.winner);
}

// One bidder call and how long it took.
struct TimedCall {
    curl::BidderCall call;
    std::chrono::steady_clock::duration took{};
};

// Results of co_await are kept in named variables before use: g++ 12 mishandles
// the lifetime of temporaries a co_await makes inside initialisers and arguments.
boost::asio::awaitable<TimedCall> Timed(boost::asio::awaitable<curl::BidderCall> call) {
    const auto called = std::chrono::steady_clock::now();
    curl::BidderCall answered = co_await std::move(call);
    TimedCall timed;
    timed.call = std::move(answered);
    timed.took = std::chrono::steady_clock::now() - called;
    co_return timed;
}

// What one DSP entry's call adds to the run: its counts, and when it answered the
// answer line, its slot when the auction reads its answers, and its response row.
void TakeAnswer(const customapi::Dsp& dsp, TimedCall timed, const RunValues& run, const RoundSteps& steps,
                const PipelineEdges& edges, std::vector<bidderResponse>& slots, std::size_t& next_slot) {
    std::string& answer = timed.call.body;
    if (answer.empty()) {
        metrics::CountDspCall(dsp.ID, AnswerKind(timed.call.outcome, 0), timed.took, 0);
        if (timed.call.refused != curl::Refusal::kNone) {
            metrics::CountBidderCallRefused(curl::RefusalLabel(timed.call.refused));
        }
        return;
    }
    std::uint64_t bids = 0;
    if (steps.reads_answer(dsp)) {
        logger::Traffic("Res", answer);
        BidResponse response;
        if (auto ec = DecodeBidResponse(answer, response)) {
            SSP_LOG("Error :", ec);
        }
        bids = BidCount(response);
        bidderResponse& slot = slots[next_slot++];
        slot.Bidderid = dsp.ID;
        slot.At = dsp.AT;
        slot.SeconBidBuffer = dsp.SeconBidBuffer;
        slot.Cur = dsp.Cur;
        slot.Response = std::move(response);
        if (steps.keep_answer) {
            steps.keep_answer(dsp, std::move(answer));
        }
    }
    metrics::CountDspCall(dsp.ID, AnswerKind(timed.call.outcome, bids), timed.took, bids);
    edges.track_response(run.request_id, dsp.ID, run.zone_id, run.banner_type);
}

}  // namespace

boost::asio::awaitable<AuctionResult> AskAndAuction(std::span<const customapi::Dsp> dsps, std::int64_t tmax,
                                                    const RunValues& run, const RoundSteps& steps,
                                                    const PipelineEdges& edges, const AuctionTerms* terms,
                                                    Clock::time_point deadline) {
    std::vector<bidderResponse> slots(dsps.size());
    std::size_t next_slot = 0;
    const bool at_once = edges.fanout == config::BidderFanout::kParallel;
    const std::int64_t limit = CallLimit(tmax, edges.tmax_max);
    const Clock::time_point bidders_end = deadline - AfterBidders(edges.request_deadline);
    std::size_t not_asked = 0;

    // At once, every call is started after the last request row and the answers
    // are taken in list order afterwards: the same rows, slots and auction as one
    // after another, and the whole exchange within one tmax.
    std::vector<const customapi::Dsp*> asked;
    std::vector<boost::asio::awaitable<TimedCall>> calls;
    for (const customapi::Dsp& dsp : dsps) {
        std::string body = steps.body_for(dsp);
        co_await steps.track_request(dsp);
        if (run.site_id == kRecordOnlySite) {
            continue;
        }
        const std::int64_t within = LimitWithin(limit, Clock::now(), bidders_end);
        if (within == 0) {  // the request's time is up: as for a bidder out of reach
            ++not_asked;
            continue;
        }
        logger::Traffic("Req", body);
        auto call = edges.send_request(std::move(body), dsp.Ping_url, dsp.Ver, within, dsp.Gzip);
        if (at_once) {
            asked.push_back(&dsp);
            calls.push_back(Timed(std::move(call)));
            continue;
        }
        // One after another the call is timed here, without a frame of its own.
        const auto called = std::chrono::steady_clock::now();
        curl::BidderCall answer = co_await std::move(call);
        TimedCall answered;
        answered.call = std::move(answer);
        answered.took = std::chrono::steady_clock::now() - called;
        TakeAnswer(dsp, std::move(answered), run, steps, edges, slots, next_slot);
    }
    if (!calls.empty()) {
        std::vector<TimedCall> answers = co_await AskAtOnce(std::move(calls));
        for (std::size_t i = 0; i < asked.size(); ++i) {
            TakeAnswer(*asked[i], std::move(answers[i]), run, steps, edges, slots, next_slot);
        }
    }
    if (not_asked > 0) {
        SSP_LOG("request deadline passed:", not_asked, "of", dsps.size(), "DSP entries not asked");
    }

    AuctionResult auction = terms != nullptr ? GetHighestBid(std::move(slots), edges.links, edges.keys, *terms)
                                             : GetHighestBid(std::move(slots), edges.links, edges.keys);
    for (const BidRejection r : auction.rejections) {
        metrics::CountBidRejected(static_cast<std::size_t>(r));
    }
    for (auto it = auction.winners.begin(); it != auction.winners.end();) {
        const std::int64_t bidder = it->second.Bidderid;
        std::optional<double> won_price;
        if (const auto priced = auction.exchange_prices.find(it->first); priced != auction.exchange_prices.end()) {
            won_price = priced->second;
        }
        const double price = won_price.value_or(it->second.Price);
        std::optional<customapi::CustomResponse> rewritten =
            co_await RewriteAndStore(std::move(it->second), run, edges, won_price);
        if (rewritten) {
            metrics::CountDspWin(bidder, price);
            it->second = std::move(*rewritten);
            ++it;
        } else {
            it = auction.winners.erase(it);
        }
    }
    if (!auction.lossNotices.empty()) {
        if (edges.loss_notices) {
            edges.loss_notices(auction.lossNotices);
        } else {
            curl::SendLNotices(auction.lossNotices);
        }
    }
    co_return auction;
}

namespace {

boost::asio::awaitable<PipelineOutput> Run(const customapi::CustomRequest& req, const PipelineEdges& edges,
                                           const SaleTerms* sale) {
    request25::BidRequest br = request25::FormCommonObjects(req);
    // The account's floor is the floor of every impression that names none, and
    // the bidders are told so.
    if (sale != nullptr && sale->account_floor) {
        for (request25::Impression& imp : br.Imp) {
            if (imp.BidFloor <= 0) {
                imp.BidFloor = *sale->account_floor;
            }
        }
    }
    const RunValues run = DeriveRunValues(req, edges.new_request_id());
    const std::string_view schain = sale != nullptr ? std::string_view(sale->schain) : std::string_view();
    RoundSteps steps;
    steps.body_for = [&br, &req, schain](const customapi::Dsp& dsp) { return BodyFor(br, dsp, req.TMax, schain); };
    steps.track_request = [&req, &run, &edges](const customapi::Dsp& dsp) {
        return edges.track_request(run.request_id, req, dsp.Cur, dsp.ID, run.banner_type);
    };
    steps.reads_answer = [](const customapi::Dsp& dsp) { return dsp.Ver == kOpenRtb25 || dsp.Ver == kOpenRtb26; };
    std::optional<AuctionTerms> terms;
    if (sale != nullptr) {
        terms = TermsFor(req, sale->account_floor, sale->currency, sale->rates, sale->max_price);
    }
    const Clock::time_point deadline = Clock::now() + edges.request_deadline;
    AuctionResult auction =
        co_await AskAndAuction(req.Dsp, req.TMax, run, steps, edges, terms ? &*terms : nullptr, deadline);
    PipelineOutput output;
    output.ads = std::move(auction.winners);
    co_return output;
}

}  // namespace

boost::asio::awaitable<PipelineOutput> Ssp_adprocessing(const customapi::CustomRequest& req,
                                                        const PipelineEdges& edges) {
    return Run(req, edges, nullptr);
}

boost::asio::awaitable<PipelineOutput> Ssp_adprocessing(const customapi::CustomRequest& req,
                                                        const PipelineEdges& edges, const SaleTerms& sale) {
    return Run(req, edges, &sale);
}

}  // namespace ad
