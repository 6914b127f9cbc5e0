/*
 * Turns events into statistics rows: each recorder passes its values by position to the TrackRow
 * of one row type and adds counts of 1 and the current second. Start creates the store client,
 * then the country cache that uses it, then the statistics writers. Only the request recorder is a
 * coroutine, since it may have to wait for the country tables.
 */
#include "ssp/clickClient/recorders.h"

#include <memory>

#include "ssp/clickClient/country_names.h"
#include "ssp/clickClient/uuid.h"
#include "ssp/redisClient/redis_client.h"
#include "ssp/tracking/track_row.h"
#include "ssp/tracking/tracking.h"

namespace clickClient {

namespace {

// Country tables change rarely; re-reading them per row would cost four store
// reads for every DSP of every ad request.
constexpr std::chrono::seconds kCountryTablesMaxAge{5};

// The recorders' key-value store client, set at start-up.
redisClient::RedisClient* redisclient = nullptr;
// Null until Start; its users check for that. It holds a reference to the client above, which must
// outlive it.
std::unique_ptr<CountryNames> countries;

}  // namespace

void Start(const config::ServiceConfig& config) {
    redisclient = &redisClient::Initialize(redisClient::SettingsFrom(config));
    countries = std::make_unique<CountryNames>(*redisclient, kCountryTablesMaxAge);
    tracking::Start(tracking::OptionsFrom(config));
}

bool Stop(std::chrono::steady_clock::time_point deadline) { return tracking::Stop(deadline); }

void ForgetCountryTablesForTesting() {
    if (countries) {
        countries->Forget();
    }
}

tracking::DateTime Now() {
    using namespace std::chrono;
    return {
        static_cast<std::uint32_t>(duration_cast<seconds>(system_clock::now().time_since_epoch()).count())};
}

// The fields are taken by value so that the owned texts survive the suspension. The views still
// point into the ad request, which the caller must keep alive until this completes. Neighbouring
// texts share a type, so swapping two arguments compiles but fills the wrong columns.
boost::asio::awaitable<boost::system::error_code> Track_request(RequestFields f) {
    std::string country_name;
    // Without a code, or before Start, the row is still written, with an empty country name.
    if (countries && !f.country_code.empty()) {
        country_name = co_await countries->Name(std::string(f.country_code));
    }
    // Straight from the values into the writer: no record of one-value columns.
    co_return tracking::TrackRow<tracking::Track_request>(
        StringToUUID(f.request_id), f.bidder_id, f.zoneid, f.banner_type, f.country_code, country_name,
        f.domain, f.os, f.ip, f.user_agent, f.language, f.currency, f.user_age, f.user_gender, f.browser,
        f.device_type, f.device_make, f.device_model, f.page_url, f.ref_url, std::uint8_t{1}, Now());
}

boost::system::error_code Track_response(std::string_view request_id, std::uint16_t bidderid,
                                         std::uint64_t zoneid, std::string_view banner_type) {
    return tracking::TrackRow<tracking::Track_Response>(StringToUUID(request_id), bidderid, zoneid,
                                                        banner_type, std::uint8_t{1}, Now());
}

boost::system::error_code Track_win(std::string_view request_id, std::uint16_t bidderid, std::uint64_t zoneid,
                                    std::string_view banner_type, double won_price) {
    // One beacon is one win and one impression.
    return tracking::TrackRow<tracking::Win_notice>(StringToUUID(request_id), bidderid, zoneid, banner_type,
                                                    std::uint8_t{1}, std::uint8_t{1}, won_price, Now());
}

// The row has no request id, so a player event is counted per bidder and zone only.
boost::system::error_code Track_vast(std::uint16_t bidderid, std::uint64_t zoneid, std::string_view event) {
    return tracking::TrackRow<tracking::VastCount>(bidderid, zoneid, event, std::uint8_t{1}, Now());
}

}  // namespace clickClient
