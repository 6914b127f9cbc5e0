#pragma once
// A batch writer for one raw table: rows queue in memory and go out as one INSERT
// block on a persistent connection when a batch is full or the flush interval has
// passed. A failed batch is kept and sent again after reconnecting, with backoff.
// The queue is bounded; only when it is full are rows dropped (and counted).

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "ssp/clickConnect/connection.h"
#include "ssp/metrics/layout.h"
#include "ssp/tracking/records.h"

namespace tracking {

struct WriterOptions {
    std::size_t batch_rows = 10'000;
    std::chrono::milliseconds flush_interval{1000};
    /// Rows waiting or in flight, per table, beyond which new rows are dropped.
    std::size_t max_queued_rows = 1'000'000;
    /// A backlog (after an outage) goes out in blocks of at most this many rows.
    std::size_t max_block_rows = 100'000;
    std::chrono::milliseconds retry_min{100};
    std::chrono::milliseconds retry_max{2000};
};

struct WriterStats {
    std::uint64_t enqueued = 0;  // rows accepted since start
    std::uint64_t written = 0;   // rows the server has accepted
    std::uint64_t dropped = 0;   // rows refused because the queue was full, or lost at shutdown
    std::uint64_t queued = 0;    // rows waiting or in flight
};

/// How the flushers are told to finish: drain everything, but give up at `deadline`.
struct StopRequest {
    std::atomic<bool> requested{false};
    std::atomic<std::chrono::steady_clock::rep> deadline{0};
};

/// The part of a table writer that does not depend on the record type.
class TableWriter {
  public:
    TableWriter(std::string table, std::string error_prefix);
    virtual ~TableWriter() = default;
    TableWriter(const TableWriter&) = delete;
    TableWriter& operator=(const TableWriter&) = delete;

    const std::string& table() const { return table_; }
    /// Sets the batch size and queue bound (Run does this with its options).
    void Configure(const WriterOptions& options);
    WriterStats Stats() const;

    /// Sends batches until `stop` asks to finish and the queue is empty (or the
    /// stop deadline passed). Runs on the writers' own executor. `connection` may
    /// hold an open connection to start with.
    boost::asio::awaitable<void> Run(clickConnect::ConnectOptions connect, WriterOptions options,
                                     const StopRequest& stop,
                                     std::unique_ptr<clickConnect::Connection> connection);

    /// Wakes the flusher (a full batch, or a stop request).
    void Wake();
    /// Closes the flusher's connection, failing an insert in flight. On the flusher's
    /// executor only: this is how a stop past its deadline ends a hanging insert.
    void CloseConnection();
    /// After the flusher's executor was stopped with the flusher still in it: forget
    /// what pointed into it. Rows in flight count as dropped.
    void Detach();

  protected:
    /// Admits `rows` into the queue, or counts them as dropped. Call under `mutex_`.
    bool AdmitLocked(std::size_t rows);
    /// True when the flusher should be woken for a full batch. Call under `mutex_`.
    bool BatchFullLocked();
    /// Moves up to `max_rows` queued rows into a block; `rows` gets their number.
    virtual clickConnect::Block TakeLocked(std::size_t max_rows, std::size_t& rows) = 0;

    mutable std::mutex mutex_;
    std::size_t batch_rows_ = WriterOptions{}.batch_rows;

  private:
    boost::asio::awaitable<bool> SendWithRetry(const clickConnect::Block& block, std::size_t rows,
                                               const clickConnect::ConnectOptions& connect,
                                               const WriterOptions& options, const StopRequest& stop,
                                               std::unique_ptr<clickConnect::Connection>& connection);
    void ReportDrops();

    const std::string table_;
    const std::string error_prefix_;
    const std::optional<metrics::Table> metrics_table_;  // for the insert latency
    std::size_t max_queued_rows_ = WriterOptions{}.max_queued_rows;
    std::size_t waiting_ = 0;    // rows in the queue, not yet taken
    std::size_t in_flight_ = 0;  // rows taken, not yet written
    std::uint64_t enqueued_ = 0;
    std::uint64_t written_ = 0;
    std::uint64_t dropped_ = 0;
    std::uint64_t dropped_reported_ = 0;
    bool wake_pending_ = false;
    std::optional<boost::asio::any_io_executor> executor_;
    boost::asio::steady_timer* timer_ = nullptr;                       // the flusher's, while it runs
    std::unique_ptr<clickConnect::Connection>* connection_ = nullptr;  // flusher's executor only
};

/// The writer of one record type.
template <class R>
class BatchWriter final : public TableWriter {
  public:
    explicit BatchWriter(std::string error_prefix)
        : TableWriter(std::string(Schema<R>::kTable), std::move(error_prefix)) {}

    /// Queues the record's rows; never blocks on I/O.
    void Enqueue(const R& record) {
        const std::size_t rows = RowCount(record);
        if (rows == 0) {
            return;
        }
        bool wake = false;
        {
            std::lock_guard lock(mutex_);
            if (!AdmitLocked(rows)) {
                return;
            }
            if (chunks_.empty() || chunks_.back().rows >= batch_rows_) {
                chunks_.emplace_back();
            }
            AppendRows(chunks_.back().record, record, rows);
            chunks_.back().rows += rows;
            wake = BatchFullLocked();
        }
        if (wake) {
            Wake();
        }
    }

  private:
    struct Chunk {
        R record;
        std::size_t rows = 0;
    };

    clickConnect::Block TakeLocked(std::size_t max_rows, std::size_t& rows) override {
        rows = 0;
        if (chunks_.empty()) {
            return {};
        }
        R out = std::move(chunks_.front().record);
        rows = chunks_.front().rows;
        chunks_.pop_front();
        while (!chunks_.empty() && rows + chunks_.front().rows <= max_rows) {
            AppendRows(out, chunks_.front().record, chunks_.front().rows);
            rows += chunks_.front().rows;
            chunks_.pop_front();
        }
        return ToBlock(std::move(out));
    }

    std::deque<Chunk> chunks_;
};

}  // namespace tracking
