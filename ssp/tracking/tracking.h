#pragma once
// The statistics writers of the four raw tables, and their lifecycle.
//
// Start(...) once at start-up; the writers then run on a thread of their own.
// The four writers may be called from any thread: they only queue the record's
// rows and always report success. Stop(...) on shutdown sends what is queued.

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "ssp/clickConnect/connection.h"
#include "ssp/config/service_config.h"
#include "ssp/tracking/records.h"
#include "ssp/tracking/table_writer.h"

namespace tracking {

struct Options {
    clickConnect::ConnectOptions connect;
    WriterOptions writer;
    /// The spool's folder (one folder per table beneath it); empty: rows queue in
    /// memory only.
    std::string spool_dir;
    std::uint64_t spool_limit = std::uint64_t{10} << 30;
};

Options OptionsFrom(const config::ServiceConfig& config);

/// Opens the statistics connection (printing "clickhouse connected" or the error on
/// standard output) and starts the writers. An unreachable server does not stop
/// anything: rows queue until it can be reached. Blocks at most for the connect
/// and operation limits of `options.connect`.
void Start(const Options& options);

/// Sends everything queued, waiting until `deadline` at most, and stops the writers'
/// thread. Returns true when every queued row reached ClickHouse (none was lost);
/// with a spool, the rows not sent stay in it for the next start.
bool Stop(std::chrono::steady_clock::time_point deadline);

/// Queue one record's rows for "ssp_vx_request_stats"; always reports success.
boost::system::error_code Track_req(const Track_request& record);
/// ... for "ssp_vx_response_stats".
boost::system::error_code Track_res(const Track_Response& record);
/// ... for "ssp_vx_win_stats".
boost::system::error_code Track_win(const Win_notice& record);
/// ... for "ssp_vx_vast_stats".
boost::system::error_code Track_vast_event(const VastCount& record);

/// Counters of each table's writer, in the order request, response, win, VAST.
struct AllStats {
    WriterStats request;
    WriterStats response;
    WriterStats win;
    WriterStats vast;
};
AllStats Stats();

/// Completes once every row recorded before `before` has reached ClickHouse, or
/// when `deadline` passes (then false). For the hourly roll-up, which must not
/// aggregate an hour while rows of it are still queued.
boost::asio::awaitable<bool> WaitWritten(std::chrono::system_clock::time_point before,
                                         std::chrono::steady_clock::time_point deadline);

}  // namespace tracking
