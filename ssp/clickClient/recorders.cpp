#include "ssp/clickClient/recorders.h"

#include <memory>

#include "ssp/clickClient/country_names.h"
#include "ssp/clickClient/uuid.h"
#include "ssp/redisClient/redis_client.h"
#include "ssp/tracking/tracking.h"

namespace clickClient {

namespace {

// Country tables change rarely; re-reading them per row would cost four store
// reads for every DSP of every ad request.
constexpr std::chrono::seconds kCountryTablesMaxAge{5};

// The recorders' key-value store client, set at start-up.
redisClient::RedisClient* redisclient = nullptr;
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

boost::asio::awaitable<boost::system::error_code> Track_request(RequestFields f) {
    std::string country_name;
    if (countries && !f.country_code.empty()) {
        country_name = co_await countries->Name(f.country_code);
    }
    tracking::Track_request r;
    r.Request_id.push_back(StringToUUID(f.request_id));
    r.Bidderid.push_back(f.bidder_id);
    r.Zoneid.push_back(f.zoneid);
    r.Banner_type.push_back(std::move(f.banner_type));
    r.Country_code.push_back(std::move(f.country_code));
    r.Country_Name.push_back(std::move(country_name));
    r.Domain.push_back(std::move(f.domain));
    r.Os.push_back(std::move(f.os));
    r.Ip.push_back(std::move(f.ip));
    r.User_agent.push_back(std::move(f.user_agent));
    r.Language.push_back(std::move(f.language));
    r.Currency.push_back(std::move(f.currency));
    r.User_age.push_back(std::move(f.user_age));
    r.User_gender.push_back(std::move(f.user_gender));
    r.Browser.push_back(std::move(f.browser));
    r.Device_type.push_back(std::move(f.device_type));
    r.Device_make.push_back(std::move(f.device_make));
    r.Device_model.push_back(std::move(f.device_model));
    r.Page_url.push_back(std::move(f.page_url));
    r.Ref_url.push_back(std::move(f.ref_url));
    r.Req_count.push_back(1);
    r.Date_time.push_back(Now());
    co_return tracking::Track_req(r);
}

boost::system::error_code Track_response(std::string_view request_id, std::uint16_t bidderid,
                                         std::uint64_t zoneid, std::string_view banner_type) {
    tracking::Track_Response r;
    r.Request_id.push_back(StringToUUID(request_id));
    r.Bidderid.push_back(bidderid);
    r.Zoneid.push_back(zoneid);
    r.Banner_type.emplace_back(banner_type);
    r.Res_count.push_back(1);
    r.Date_time.push_back(Now());
    return tracking::Track_res(r);
}

boost::system::error_code Track_win(std::string_view request_id, std::uint16_t bidderid, std::uint64_t zoneid,
                                    std::string_view banner_type, double won_price) {
    tracking::Win_notice r;
    r.Request_id.push_back(StringToUUID(request_id));
    r.Bidderid.push_back(bidderid);
    r.Zoneid.push_back(zoneid);
    r.Banner_type.emplace_back(banner_type);
    // One beacon is one win and one impression.
    r.Win_count.push_back(1);
    r.Impression_count.push_back(1);
    r.Won_price.push_back(won_price);
    r.Date_time.push_back(Now());
    return tracking::Track_win(r);
}

boost::system::error_code Track_vast(std::uint16_t bidderid, std::uint64_t zoneid, std::string_view event) {
    tracking::VastCount r;
    r.Bidderid.push_back(bidderid);
    r.Zoneid.push_back(zoneid);
    r.Event.emplace_back(event);
    r.Count.push_back(1);
    r.Date_time.push_back(Now());
    return tracking::Track_vast_event(r);
}

}  // namespace clickClient
