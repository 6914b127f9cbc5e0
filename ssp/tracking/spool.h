#pragma once
// The disk spool of one raw table: rows are appended to memory-mapped segment
// files (one open segment per recording thread, so appending takes no lock and no
// system call), and the table's flusher reads them back, inserts them and deletes
// a segment once ClickHouse acknowledged every row of it. The page cache keeps an
// appended row through the death of the process; a sync thread writes segments
// to disk once a second for a machine crash.

#include <atomic>
#include <boost/system/error_code.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tracking {

/// The spool's room, shared by the tables: bytes of segment files in use.
struct SpoolBudget {
    explicit SpoolBudget(std::uint64_t limit) : limit(limit) {}
    const std::uint64_t limit;
    std::atomic<std::uint64_t> used{0};
};

/// One segment file, mapped for the life of this object.
class SpoolSegment {
  public:
    ~SpoolSegment();
    SpoolSegment(const SpoolSegment&) = delete;
    SpoolSegment& operator=(const SpoolSegment&) = delete;

    std::uint64_t seq() const { return seq_; }
    const std::string& path() const { return path_; }
    std::size_t size() const { return size_; }
    /// The end of the whole records appended so far.
    std::size_t end() const { return end_.load(std::memory_order_acquire); }
    /// No record will be added any more.
    bool sealed() const { return sealed_.load(std::memory_order_acquire); }
    std::string_view bytes() const { return {base_, size_}; }

    /// The flusher's marks (see spool_segment.h).
    std::size_t acked() const;
    std::size_t pending() const;
    void SetMarks(std::size_t acked, std::size_t pending);
    /// No record will be added any more (the owning thread, or the spool's end).
    void Seal() { sealed_.store(true, std::memory_order_release); }

  private:
    friend class Spool;
    SpoolSegment(std::string path, std::uint64_t seq, char* base, std::size_t size, std::size_t end,
                 bool sealed);

    bool Append(std::string_view payload);  // the owning thread only
    void Sync();
    void PrepareAhead(std::size_t end, std::size_t grown, std::size_t page);
    void PrepareForWriter(std::size_t upto);  // the owning thread only

    const std::string path_;
    const std::uint64_t seq_;
    char* const base_;
    const std::size_t size_;
    std::size_t writer_end_;  // the owning thread's copy of end_
    std::size_t writer_prepared_ = 0;  // the owning thread made pages writable up to here
    std::atomic<std::size_t> end_;
    std::atomic<bool> sealed_;
    std::atomic<std::size_t> synced_{0};
    std::atomic<bool> marks_dirty_{false};
};

/// What start-up found in a table's spool.
struct SpoolRecovery {
    std::size_t segments = 0;
    std::uint64_t rows = 0;      // whole records not yet acknowledged
    std::size_t damaged = 0;     // segments with a torn or corrupt tail, copied aside
    std::size_t unreadable = 0;  // files that are no segment at all, moved aside
};

class Spool {
  public:
    /// `dir` is the table's folder; segments are `segment_bytes` long (a row must fit).
    Spool(std::string dir, std::size_t segment_bytes, std::shared_ptr<SpoolBudget> budget);
    ~Spool();
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;

    /// Creates the folder and takes over the segments left in it: each is read up
    /// to its last whole record; a damaged one is copied to `damaged/` first.
    boost::system::error_code Open(SpoolRecovery& recovery);

    enum class AppendResult { kOk, kFull, kFailed };
    /// Appends one record from any thread. kFull: the budget has no room for a new
    /// segment; kFailed: a segment file could not be made (or the row is too big).
    AppendResult Append(std::string_view payload);

    /// The segments, oldest first.
    std::vector<std::shared_ptr<SpoolSegment>> Segments() const;
    /// Deletes a sealed segment whose every record was acknowledged.
    void Remove(const std::shared_ptr<SpoolSegment>& segment);
    /// Writes every segment's new bytes and marks to disk.
    void Sync();

    const std::string& dir() const { return dir_; }
    /// The last error making a segment, for the drop log line.
    std::string LastError() const;

  private:
    std::shared_ptr<SpoolSegment> NewSegment(AppendResult& failure);

    const std::string dir_;
    const std::size_t segment_bytes_;
    const std::shared_ptr<SpoolBudget> budget_;
    const std::uint64_t id_;
    std::atomic<std::uint64_t> next_seq_{1};
    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<SpoolSegment>> segments_;  // by seq
    std::string last_error_;
    int dir_fd_ = -1;
    std::atomic<bool> dir_dirty_{false};
    std::atomic<std::int64_t> retry_after_{0};  // steady clock ticks: no new file before
};

}  // namespace tracking
