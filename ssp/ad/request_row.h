#pragma once
// The statistics row of one DSP entry of an ad request.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ssp/clickClient/recorders.h"
#include "ssp/customapi/request.h"

namespace ad {

/// The list in list notation ("[USD EUR]") with every space replaced by
/// `delimiter` and the brackets stripped from both ends: USD,EUR for ",".
/// Spaces inside entries are replaced too.
std::string ArrayToString(const std::vector<std::string>& list, std::string_view delimiter);

/// The `device_type` text of an OpenRTB device type; empty for unknown types.
std::string_view DeviceTypeName(std::int64_t devicetype);

/// The request row's values for one DSP entry (all but the country name).
/// `year` is the current calendar year in local time; ages are counted from it.
clickClient::RequestFields DeriveRequestRow(std::string_view request_id, const customapi::CustomRequest& req,
                                            const std::vector<std::string>& cur, std::int64_t dsp_id,
                                            std::string_view banner_type, int year);

/// Records the request row of one DSP entry. Never waits for ClickHouse.
/// The arguments must stay until it is done.
boost::asio::awaitable<void> TrackRequest(std::string_view request_id, const customapi::CustomRequest& req,
                                          const std::vector<std::string>& cur, std::int64_t dsp_id,
                                          std::string_view banner_type);

}  // namespace ad
