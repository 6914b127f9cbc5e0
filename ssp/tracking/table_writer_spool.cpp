// The table writer's spool: appending rows, and sending them back out of it.

#include "ssp/logger/logger.h"
#include "ssp/tracking/table_writer.h"

namespace tracking {

namespace asio = boost::asio;

bool TableWriter::OpenSpool(const std::string& dir, std::size_t segment_bytes,
                            std::shared_ptr<SpoolBudget> budget) {
    auto spool = std::make_unique<Spool>(dir, segment_bytes, std::move(budget));
    SpoolRecovery found;
    if (auto ec = spool->Open(found); ec) {
        logger::StdErr("statistics spool", dir, "cannot be used:", ec.message() + "; rows of", table_,
                       "queue in memory");
        return false;
    }
    if (found.damaged > 0 || found.unreadable > 0) {
        SSP_LOG("statistics spool of", table_ + ":", found.damaged,
                "damaged segment(s) read up to their last whole record,", found.unreadable,
                "unreadable file(s); originals in", dir + "/damaged");
    }
    if (found.rows > 0) {
        SSP_LOG("statistics spool of", table_ + ":", found.rows, "row(s) left by the last run, sent first");
    }
    spool_enqueued_ += found.rows;
    std::lock_guard lock(mutex_);
    spools_.push_back(std::move(spool));
    spool_.store(spools_.back().get(), std::memory_order_release);
    return true;
}

void TableWriter::EnqueueEncoded(std::string_view row) {
    switch (spool_.load(std::memory_order_acquire)->Append(row)) {
        case Spool::AppendResult::kOk:
            spool_enqueued_.fetch_add(1, std::memory_order_relaxed);
            return;
        case Spool::AppendResult::kFull:
            spool_full_.store(true, std::memory_order_relaxed);
            break;
        case Spool::AppendResult::kFailed:
            spool_full_.store(false, std::memory_order_relaxed);
            break;
    }
    spool_dropped_.fetch_add(1, std::memory_order_relaxed);
}

void TableWriter::SyncSpool() {
    if (Spool* spool = spool_.load(std::memory_order_acquire); spool != nullptr) {
        spool->Sync();
    }
}

WriterMark TableWriter::Mark() const {
    WriterMark mark;
    mark.enqueued = Stats().enqueued;
    if (Spool* spool = spool_.load(std::memory_order_acquire); spool != nullptr) {
        for (auto& segment : spool->Segments()) {
            const std::size_t end = segment->end();
            mark.segments.emplace_back(segment, end);
        }
    }
    return mark;
}

bool TableWriter::Reached(const WriterMark& mark) const {
    if (spooled()) {
        // Segments are sent each at its own pace: every one must have passed its end.
        for (const auto& [segment, end] : mark.segments) {
            if (segment->acked() < end) {
                return false;
            }
        }
        std::lock_guard lock(mutex_);
        return waiting_ + in_flight_ == 0 || written_ >= mark.enqueued;
    }
    // The queue is first in, first out: written rows are the oldest ones.
    auto stats = Stats();
    return stats.written >= mark.enqueued || stats.queued == 0;
}

bool TableWriter::SpoolSettled() const {
    Spool* spool = spool_.load(std::memory_order_acquire);
    if (spool == nullptr) {
        return true;
    }
    for (auto& segment : spool->Segments()) {
        if (segment->acked() < segment->end()) {
            return false;
        }
    }
    return true;
}

asio::awaitable<bool> TableWriter::SendSpooled(const clickConnect::ConnectOptions& connect,
                                               const WriterOptions& options, const StopRequest& stop,
                                               std::unique_ptr<clickConnect::Connection>& connection) {
    Spool& spool = *spool_.load(std::memory_order_acquire);
    for (auto& segment : spool.Segments()) {
        // Sealed first: a sealed segment's end read afterwards is its last. Rows
        // appended from now on wait for the next round, so a busy thread's segment
        // goes out in one block a round, not in a stream of small ones.
        const bool sealed = segment->sealed();
        const std::size_t end = segment->end();
        const std::string_view bytes = segment->bytes().substr(0, end);
        for (;;) {
            const std::size_t acked = segment->acked();
            // A batch written down but not acknowledged goes out again unchanged.
            const bool again = segment->pending() > acked;
            std::size_t to = acked;
            std::size_t rows = 0;  // records in [acked, to)
            while (again ? to < segment->pending() : rows < options.max_block_rows) {
                auto record = spool::ReadCheckedRecord(bytes, to);
                if (!record) {
                    break;
                }
                to = record->next;
                ++rows;
            }
            if (again) {
                to = segment->pending();
            }
            if (to == acked) {
                if (sealed && acked == end) {
                    spool.Remove(segment);
                }
                break;
            }
            std::size_t bad = 0;
            const auto block = DecodeBlock(segment->bytes(), acked, to, rows, bad);
            rows = block.rows();
            // An insert may have started before: this process, or the one before it,
            // may have ended with the rows stored and no answer read.
            bool maybe_stored = again;
            // The run is written down before its first insert starts, so whatever
            // happens next, it is this same block that goes out again.
            auto write_down = [&] { segment->SetMarks(acked, to); };
            if (rows > 0 && !co_await SendWithRetry(block, rows, connect, options, stop, connection,
                                                    maybe_stored, write_down)) {
                co_return false;
            }
            segment->SetMarks(to, to);
            if (bad > 0) {
                SSP_LOG("statistics spool of", table_ + ":", bad,
                        "record(s) holding no row of the table, left out");
            }
            std::lock_guard lock(mutex_);
            written_ += rows;
            spool_settled_ += rows + bad;
            dropped_ += bad;
            if (maybe_stored) {
                resent_ += rows;
                SSP_LOG("statistics batch of", rows, "row(s) sent again to", table_,
                        "after an insert with no answer; stored twice unless the table deduplicates");
            }
        }
    }
    co_return true;
}

}  // namespace tracking
