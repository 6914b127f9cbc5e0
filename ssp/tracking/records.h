#pragma once
// The column records of the four raw statistics tables. Each record is a column
// batch: one growable column per field, all columns holding one value per row.

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ssp/clickConnect/block.h"

namespace tracking {

using clickConnect::DateTime;
using clickConnect::Uuid;

/// A row of "ssp_vx_request_stats": one DSP named by one ad request.
struct Track_request {
    std::vector<Uuid> Request_id;
    std::vector<std::uint16_t> Bidderid;
    std::vector<std::uint64_t> Zoneid;
    std::vector<std::string> Banner_type;
    std::vector<std::string> Country_code;
    std::vector<std::string> Country_Name;
    std::vector<std::string> Domain;
    std::vector<std::string> Os;
    std::vector<std::string> Ip;
    std::vector<std::string> User_agent;
    std::vector<std::string> Language;
    std::vector<std::string> Currency;
    std::vector<std::string> User_age;
    std::vector<std::string> User_gender;
    std::vector<std::string> Browser;
    std::vector<std::string> Device_type;
    std::vector<std::string> Device_make;
    std::vector<std::string> Device_model;
    std::vector<std::string> Page_url;
    std::vector<std::string> Ref_url;
    std::vector<std::uint8_t> Req_count;
    std::vector<DateTime> Date_time;
};

/// A row of "ssp_vx_response_stats": one DSP answer with a body.
struct Track_Response {
    std::vector<Uuid> Request_id;
    std::vector<std::uint16_t> Bidderid;
    std::vector<std::uint64_t> Zoneid;
    std::vector<std::string> Banner_type;
    std::vector<std::uint8_t> Res_count;
    std::vector<DateTime> Date_time;
};

/// A row of "ssp_vx_win_stats": one impression beacon. The table's admin_share
/// column is never sent; it takes the table's default.
struct Win_notice {
    std::vector<Uuid> Request_id;
    std::vector<std::uint16_t> Bidderid;
    std::vector<std::uint64_t> Zoneid;
    std::vector<std::string> Banner_type;
    std::vector<std::uint8_t> Win_count;
    std::vector<std::uint8_t> Impression_count;
    std::vector<double> Won_price;
    std::vector<DateTime> Date_time;
};

/// A row of "ssp_vx_vast_stats": one VAST player event.
struct VastCount {
    std::vector<std::uint16_t> Bidderid;
    std::vector<std::uint64_t> Zoneid;
    std::vector<std::string> Event;
    std::vector<std::uint8_t> Count;
    std::vector<DateTime> Date_time;
};

/// One column of a record: its name in the table and the field holding it.
template <class R, class V>
struct Col {
    std::string_view name;
    std::vector<V> R::*field;
};

/// Table name and columns, in the order they are sent, of each record.
template <class R>
struct Schema;

template <>
struct Schema<Track_request> {
    using R = Track_request;
    static constexpr std::string_view kTable = "ssp_vx_request_stats";
    static constexpr auto kColumns = std::make_tuple(
        Col<R, Uuid>{"request_id", &R::Request_id}, Col<R, std::uint16_t>{"bidderid", &R::Bidderid},
        Col<R, std::uint64_t>{"zoneid", &R::Zoneid}, Col<R, std::string>{"banner_type", &R::Banner_type},
        Col<R, std::string>{"country_code", &R::Country_code},
        Col<R, std::string>{"country_name", &R::Country_Name}, Col<R, std::string>{"domain", &R::Domain},
        Col<R, std::string>{"os", &R::Os}, Col<R, std::string>{"ip", &R::Ip},
        Col<R, std::string>{"user_agent", &R::User_agent}, Col<R, std::string>{"language", &R::Language},
        Col<R, std::string>{"currency", &R::Currency}, Col<R, std::string>{"user_age", &R::User_age},
        Col<R, std::string>{"user_gender", &R::User_gender}, Col<R, std::string>{"browser", &R::Browser},
        Col<R, std::string>{"device_type", &R::Device_type},
        Col<R, std::string>{"device_make", &R::Device_make},
        Col<R, std::string>{"device_model", &R::Device_model}, Col<R, std::string>{"page_url", &R::Page_url},
        Col<R, std::string>{"ref_url", &R::Ref_url}, Col<R, std::uint8_t>{"request_count", &R::Req_count},
        Col<R, DateTime>{"datatime", &R::Date_time});
};

template <>
struct Schema<Track_Response> {
    using R = Track_Response;
    static constexpr std::string_view kTable = "ssp_vx_response_stats";
    static constexpr auto kColumns = std::make_tuple(
        Col<R, Uuid>{"request_id", &R::Request_id}, Col<R, std::uint16_t>{"bidderid", &R::Bidderid},
        Col<R, std::uint64_t>{"zoneid", &R::Zoneid}, Col<R, std::string>{"banner_type", &R::Banner_type},
        Col<R, std::uint8_t>{"response_count", &R::Res_count}, Col<R, DateTime>{"datatime", &R::Date_time});
};

template <>
struct Schema<Win_notice> {
    using R = Win_notice;
    static constexpr std::string_view kTable = "ssp_vx_win_stats";
    static constexpr auto kColumns = std::make_tuple(
        Col<R, Uuid>{"request_id", &R::Request_id}, Col<R, std::uint16_t>{"bidderid", &R::Bidderid},
        Col<R, std::uint64_t>{"zoneid", &R::Zoneid}, Col<R, std::string>{"banner_type", &R::Banner_type},
        Col<R, std::uint8_t>{"win_count", &R::Win_count},
        Col<R, std::uint8_t>{"imp_count", &R::Impression_count}, Col<R, double>{"won_price", &R::Won_price},
        Col<R, DateTime>{"datatime", &R::Date_time});
};

template <>
struct Schema<VastCount> {
    using R = VastCount;
    static constexpr std::string_view kTable = "ssp_vx_vast_stats";
    static constexpr auto kColumns = std::make_tuple(
        Col<R, std::uint16_t>{"bidderid", &R::Bidderid}, Col<R, std::uint64_t>{"zoneid", &R::Zoneid},
        Col<R, std::string>{"event", &R::Event}, Col<R, std::uint8_t>{"count", &R::Count},
        Col<R, DateTime>{"datatime", &R::Date_time});
};

/// Rows in a record: the length of its shortest column, so a record whose columns
/// disagree never sends a ragged block.
template <class R>
std::size_t RowCount(const R& r) {
    return std::apply(
        [&](const auto&... col) {
            std::size_t n = SIZE_MAX;
            ((n = std::min(n, (r.*col.field).size())), ...);
            return n;
        },
        Schema<R>::kColumns);
}

/// Appends the first `rows` rows of `src` to `dst`.
template <class R>
void AppendRows(R& dst, const R& src, std::size_t rows) {
    std::apply(
        [&](const auto&... col) {
            ((dst.*col.field)
                 .insert((dst.*col.field).end(), (src.*col.field).begin(),
                         (src.*col.field).begin() + static_cast<std::ptrdiff_t>(rows)),
             ...);
        },
        Schema<R>::kColumns);
}

/// Moves a record's columns into a block, in table order, under their column names.
template <class R>
clickConnect::Block ToBlock(R&& r) {
    clickConnect::Block block;
    std::apply(
        [&](const auto&... col) {
            (block.columns.push_back({std::string(col.name), std::move(r.*col.field)}), ...);
        },
        Schema<R>::kColumns);
    return block;
}

}  // namespace tracking
