// The pipeline's edges in the running service.

#include <chrono>

#include "ssp/ad/pipeline.h"
#include "ssp/ad/request_row.h"
#include "ssp/ad/run_values.h"
#include "ssp/clickClient/recorders.h"
#include "ssp/curl/send_request.h"
#include "ssp/vastxml/save_vast_xml.h"

namespace ad {
namespace {

// Used for overlays only; save_vast passes no lifetime.
constexpr std::chrono::seconds kStoreLifetime{60};

}  // namespace

// Two of the edges hold `store` by reference, so it must outlive the returned value and every save
// still running, including those started beside a run.
PipelineEdges ServiceEdges(redisClient::RedisClient& store, const config::ServiceConfig& config) {
    PipelineEdges e;
    e.new_request_id = NewRequestId;
    e.track_request = TrackRequest;
    e.send_request = curl::SendBidRequest;
    // Both casts wrap modulo the width of the target type: a dsp_id of 65537 is recorded as 1.
    e.track_response = [](std::string_view request_id, std::int64_t dsp_id, std::int64_t zone_id,
                          std::string_view banner_type) {
        // The columns are narrower than the request's numbers: kept as the rows
        // of the request table keep them.
        clickClient::Track_response(request_id,
                                    static_cast<std::uint16_t>(static_cast<std::uint64_t>(dsp_id)),
                                    static_cast<std::uint64_t>(zone_id), banner_type);
    };
    e.save_vast = [&store](std::string markup, std::string key) {
        return vastxml::SaveVastXml(std::move(markup), std::move(key), store);
    };
    // The coroutine's own frame keeps `markup` alive while SetKey runs. The reference to `store`
    // is read through the lambda object, so the PipelineEdges holding it must stay until the write
    // is done.
    e.store_overlay = [&store](std::string key,
                               std::string markup) -> boost::asio::awaitable<boost::system::error_code> {
        co_return co_await store.SetKey(std::move(key), markup, kStoreLifetime);
    };
    e.loss_notices = curl::SendLNotices;
    e.links = LinkSettings::From(config);
    e.keys = PriceKeys::From(config);
    e.fanout = config.Fanout;
    e.tmax_max = config.TmaxMaxMs;
    e.request_deadline = std::chrono::milliseconds(config.RequestDeadlineMs);
    return e;
}

}  // namespace ad
