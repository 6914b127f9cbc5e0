#pragma once
// The event recorders: each turns one event into one statistics row, stamped
// with the current time, and hands it to the table's writer. Recording never
// waits for ClickHouse; every recorder reports success.

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "ssp/config/service_config.h"
#include "ssp/tracking/records.h"

namespace clickClient {

/// The values of one request row, in column order (the country name is looked up).
/// The texts are views of the ad request, valid while it is.
struct RequestFields {
    std::string_view request_id;
    std::uint16_t bidder_id = 0;
    std::uint64_t zoneid = 0;
    std::string_view banner_type;
    std::string_view country_code;
    std::string_view domain;
    std::string_view os;
    std::string_view ip;
    std::string_view user_agent;
    std::string_view language;
    std::string currency;
    std::string user_age;
    std::string_view user_gender;
    std::string_view browser;
    std::string_view device_type;
    std::string_view device_make;
    std::string_view device_model;
    std::string_view page_url;
    std::string_view ref_url;
};

/// Start-up: the key-value store client of the recorders (Initialize), then the
/// statistics connection and writers. Neither an unreachable Redis nor an
/// unreachable ClickHouse stops anything.
void Start(const config::ServiceConfig& config);

/// Shutdown: sends the rows still queued (waiting until `deadline` at most).
bool Stop(std::chrono::steady_clock::time_point deadline);

/// A request row for one DSP of an ad request. Reads the country tables when the
/// row has a country code and they were not read in the last few seconds.
boost::asio::awaitable<boost::system::error_code> Track_request(RequestFields fields);

/// A response row for one DSP answer with a body.
boost::system::error_code Track_response(std::string_view request_id, std::uint16_t bidderid,
                                         std::uint64_t zoneid, std::string_view banner_type);

/// A win row (one win, one impression) for an impression beacon.
boost::system::error_code Track_win(std::string_view request_id, std::uint16_t bidderid, std::uint64_t zoneid,
                                    std::string_view banner_type, double won_price);

/// A VAST row for one player event.
boost::system::error_code Track_vast(std::uint16_t bidderid, std::uint64_t zoneid, std::string_view event);

/// The current time as a DateTime column holds it (fractions of a second dropped).
tracking::DateTime Now();

/// Tests: forget the country tables read so far.
void ForgetCountryTablesForTesting();

}  // namespace clickClient
