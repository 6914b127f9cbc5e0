#include "ssp/tracking/spool.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "ssp/tracking/spool_segment.h"

namespace tracking {

namespace fs = std::filesystem;

namespace {

// After a segment file could not be made, appends drop rows for this long before
// trying again, so a full disk costs no system call per row.
constexpr std::chrono::seconds kRetryPause{1};

// Each sync makes the pages the next second's appends will likely reach writable
// in one call (twice the last second's growth, within these bounds), so the
// recording threads do not take one page fault per page on the request path.
constexpr std::size_t kPrepareAheadMin = std::size_t{64} << 10;
constexpr std::size_t kPrepareAheadMax = std::size_t{4} << 20;
// A segment's owning thread makes the pages ahead of its appends writable this
// many bytes at a time: until the first sync of a new segment nothing else has,
// and one call costs a fraction of the page faults it saves (on a virtual machine
// a fault on a shared file page costs over ten microseconds).
constexpr std::size_t kWriterPrepareChunk = std::size_t{256} << 10;
#ifndef MADV_POPULATE_WRITE
constexpr int MADV_POPULATE_WRITE = 23;  // Linux 5.14
#endif

std::atomic<std::uint64_t> next_spool_id{1};

// The open segment of each spool this thread appends to. A thread's segments are
// sealed when it ends, so the flusher can finish and delete them.
struct Slot {
    std::uint64_t spool_id = 0;
    std::shared_ptr<SpoolSegment> segment;
};
struct ThreadSlots {
    std::vector<Slot> slots;
    ~ThreadSlots() {
        for (auto& slot : slots) {
            if (slot.segment) {
                slot.segment->Seal();
            }
        }
    }
};
thread_local ThreadSlots thread_slots;

Slot& SlotFor(std::uint64_t id) {
    auto& slots = thread_slots.slots;
    for (auto& slot : slots) {
        if (slot.spool_id == id) {
            return slot;
        }
    }
    // Forget the segments of spools that ended.
    std::erase_if(slots, [](const Slot& s) { return !s.segment || s.segment->sealed(); });
    return slots.emplace_back(Slot{id, nullptr});
}

std::string SegmentName(std::uint64_t seq) {
    char name[32];
    std::snprintf(name, sizeof name, "%020llu.seg", static_cast<unsigned long long>(seq));
    return name;
}

// The seq of a segment file name, or 0 for any other name.
std::uint64_t SeqOf(const std::string& name) {
    if (name.size() != 24 || !name.ends_with(".seg")) {
        return 0;
    }
    std::uint64_t seq = 0;
    auto [end, ec] = std::from_chars(name.data(), name.data() + 20, seq);
    return ec == std::errc{} && end == name.data() + 20 ? seq : 0;
}

std::string ErrnoText(const std::string& what, int error) { return what + ": " + std::strerror(error); }

std::int64_t Now() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

}  // namespace

SpoolSegment::SpoolSegment(std::string path, std::uint64_t seq, char* base, std::size_t size, std::size_t end,
                           bool sealed)
    : path_(std::move(path)),
      seq_(seq),
      base_(base),
      size_(size),
      writer_end_(end),
      end_(end),
      sealed_(sealed) {}

SpoolSegment::~SpoolSegment() { ::munmap(base_, size_); }

std::size_t SpoolSegment::acked() const { return spool::LoadAcked(base_); }

std::size_t SpoolSegment::pending() const { return spool::LoadPending(base_); }

void SpoolSegment::SetMarks(std::size_t acked, std::size_t pending) {
    spool::StoreMarks(base_, acked, pending);
    marks_dirty_.store(true, std::memory_order_release);
}

bool SpoolSegment::Append(std::string_view payload) {
    if (const std::size_t upto = writer_end_ + spool::RecordBytes(payload.size());
        upto > writer_prepared_ && writer_prepared_ < size_) {
        PrepareForWriter(upto);
    }
    if (!spool::AppendRecord(base_, size_, writer_end_, payload)) {
        return false;
    }
    end_.store(writer_end_, std::memory_order_release);
    return true;
}

void SpoolSegment::PrepareForWriter(std::size_t upto) {
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // From the page of the end on: a sync may have made that one read-only again.
    const std::size_t from = writer_end_ / page * page;
    const std::size_t to = std::min(size_, (upto + kWriterPrepareChunk + page - 1) / page * page);
    // Best effort, as in PrepareAhead: where it fails, the appends fault as before.
    ::madvise(base_ + from, to - from, MADV_POPULATE_WRITE);
    writer_prepared_ = to;
}

void SpoolSegment::Sync() {
    const std::size_t end = this->end();
    const bool marks = marks_dirty_.exchange(false);
    const std::size_t synced = synced_.load();
    if (end == synced && !marks) {
        return;
    }
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // The header page holds the marks; the records from the last sync on follow.
    const std::size_t from = marks ? 0 : synced / page * page;
    // Writing back a page the appends still map makes the kernel write-protect it
    // and flush every core's TLB for it, one round of interrupts per page. The
    // pages wholly behind the end are never written again: unmapping them first
    // (they stay in the page cache, dirty) costs one flush for the whole range.
    // The header page keeps its mapping for the marks.
    if (const std::size_t done = end / page * page, zap_from = std::max(page, synced / page * page);
        done > zap_from) {
        ::madvise(base_ + zap_from, done - zap_from, MADV_DONTNEED);
    }
    ::msync(base_ + from, end - from, MS_SYNC);
    synced_.store(end);
    if (!sealed()) {
        PrepareAhead(end, end - synced, page);
    }
}

void SpoolSegment::PrepareAhead(std::size_t end, std::size_t grown, std::size_t page) {
    // From the page of the end on: the sync has just made that one read-only again.
    const std::size_t from = end / page * page;
    const std::size_t ahead = std::clamp(2 * grown, kPrepareAheadMin, kPrepareAheadMax);
    const std::size_t to = std::min(size_, (end + ahead) / page * page);
    if (to > from) {
        // Best effort: an older kernel refuses it, and the appends fault as before.
        ::madvise(base_ + from, to - from, MADV_POPULATE_WRITE);
    }
}

Spool::Spool(std::string dir, std::size_t segment_bytes, std::shared_ptr<SpoolBudget> budget)
    : dir_(std::move(dir)),
      segment_bytes_(std::max(segment_bytes, spool::kHeaderBytes + spool::RecordBytes(1))),
      budget_(std::move(budget)),
      id_(next_spool_id++) {}

Spool::~Spool() {
    // The files stay for the next spool on the folder, which counts them anew.
    for (auto& segment : Segments()) {
        segment->Seal();
        budget_->used -= segment->size();
    }
    if (dir_fd_ >= 0) {
        ::close(dir_fd_);
    }
}

boost::system::error_code Spool::Open(SpoolRecovery& recovery) {
    std::error_code ec;
    fs::create_directories(dir_, ec);
    if (ec) {
        return ec;
    }
    dir_fd_ = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd_ < 0) {
        return {errno, boost::system::system_category()};
    }
    std::vector<std::pair<std::uint64_t, std::string>> files;
    for (const auto& entry : fs::directory_iterator(dir_, ec)) {
        if (const auto seq = SeqOf(entry.path().filename().string()); seq != 0 && entry.is_regular_file()) {
            files.emplace_back(seq, entry.path().string());
        }
    }
    if (ec) {
        return ec;
    }
    std::sort(files.begin(), files.end());
    const std::string damaged_dir = dir_ + "/damaged";
    auto move_aside = [&](const std::string& path, bool copy) {
        std::error_code ignored;
        fs::create_directories(damaged_dir, ignored);
        const auto to = damaged_dir + "/" + fs::path(path).filename().string();
        if (copy) {
            fs::copy_file(path, to, fs::copy_options::overwrite_existing, ignored);
        } else {
            fs::rename(path, to, ignored);
        }
    };
    for (const auto& [seq, path] : files) {
        next_seq_ = std::max(next_seq_.load(), seq + 1);
        const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0) {
            return {errno, boost::system::system_category()};
        }
        const off_t size = ::lseek(fd, 0, SEEK_END);
        void* map = size > 0 ? ::mmap(nullptr, static_cast<std::size_t>(size), PROT_READ | PROT_WRITE,
                                      MAP_SHARED, fd, 0)
                             : MAP_FAILED;
        ::close(fd);
        if (map == MAP_FAILED) {
            move_aside(path, false);
            ++recovery.unreadable;
            continue;
        }
        char* base = static_cast<char*>(map);
        const auto bytes = static_cast<std::size_t>(size);
        const auto scan = spool::ScanSegment({base, bytes});
        if (!scan.header_ok) {
            ::munmap(map, bytes);
            move_aside(path, false);
            ++recovery.unreadable;
            continue;
        }
        if (scan.damaged) {
            // Keep the original for inspection; the segment itself goes on as the
            // whole records it holds, with a clean zero fill after them.
            move_aside(path, true);
            std::memset(base + scan.end, 0, bytes - scan.end);
            spool::StoreMarks(base, scan.acked, scan.pending);
            ::msync(base, bytes, MS_SYNC);
            ++recovery.damaged;
        }
        for (std::size_t at = scan.acked; at < scan.end;) {
            at = spool::ReadCheckedRecord({base, bytes}, at)->next;
            ++recovery.rows;
        }
        budget_->used += bytes;
        segments_.push_back(
            std::shared_ptr<SpoolSegment>(new SpoolSegment(path, seq, base, bytes, scan.end, true)));
        ++recovery.segments;
    }
    return {};
}

Spool::AppendResult Spool::Append(std::string_view payload) {
    Slot& slot = SlotFor(id_);
    if (slot.segment && !slot.segment->sealed() && slot.segment->Append(payload)) {
        return AppendResult::kOk;
    }
    if (payload.empty() || spool::kHeaderBytes + spool::RecordBytes(payload.size()) > segment_bytes_) {
        return AppendResult::kFailed;
    }
    if (slot.segment) {
        slot.segment->Seal();
        slot.segment.reset();
    }
    AppendResult failure = AppendResult::kFailed;
    slot.segment = NewSegment(failure);
    if (!slot.segment) {
        return failure;
    }
    return slot.segment->Append(payload) ? AppendResult::kOk : AppendResult::kFailed;
}

std::shared_ptr<SpoolSegment> Spool::NewSegment(AppendResult& failure) {
    if (Now() < retry_after_.load(std::memory_order_relaxed)) {
        failure = AppendResult::kFailed;
        return nullptr;
    }
    std::uint64_t used = budget_->used.load();
    do {
        if (used + segment_bytes_ > budget_->limit) {
            failure = AppendResult::kFull;
            return nullptr;
        }
    } while (!budget_->used.compare_exchange_weak(used, used + segment_bytes_));

    const std::uint64_t seq = next_seq_++;
    const std::string path = dir_ + "/" + SegmentName(seq);
    std::string error;
    void* map = MAP_FAILED;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        error = ErrnoText("cannot create " + path, errno);
    } else {
        // Reserved blocks: a full disk fails here, not as a fault on a later store.
        if (const int rc = ::posix_fallocate(fd, 0, static_cast<off_t>(segment_bytes_)); rc != 0) {
            error = ErrnoText("cannot reserve " + path, rc);
        } else {
            map = ::mmap(nullptr, segment_bytes_, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
            if (map == MAP_FAILED) {
                error = ErrnoText("cannot map " + path, errno);
            }
        }
        ::close(fd);
    }
    if (map == MAP_FAILED) {
        if (fd >= 0) {
            ::unlink(path.c_str());
        }
        budget_->used -= segment_bytes_;
        retry_after_.store(Now() + std::chrono::steady_clock::duration(kRetryPause).count());
        std::lock_guard lock(mutex_);
        last_error_ = error;
        failure = AppendResult::kFailed;
        return nullptr;
    }
    char* base = static_cast<char*>(map);
    spool::InitHeader(base);
    auto segment = std::shared_ptr<SpoolSegment>(
        new SpoolSegment(path, seq, base, segment_bytes_, spool::kHeaderBytes, false));
    std::lock_guard lock(mutex_);
    auto at = std::upper_bound(segments_.begin(), segments_.end(), seq,
                               [](std::uint64_t s, const auto& segment) { return s < segment->seq(); });
    segments_.insert(at, segment);
    dir_dirty_ = true;
    return segment;
}

std::vector<std::shared_ptr<SpoolSegment>> Spool::Segments() const {
    std::lock_guard lock(mutex_);
    return segments_;
}

void Spool::Remove(const std::shared_ptr<SpoolSegment>& segment) {
    {
        std::lock_guard lock(mutex_);
        std::erase(segments_, segment);
    }
    ::unlink(segment->path().c_str());
    budget_->used -= segment->size();
    dir_dirty_ = true;
}

void Spool::Sync() {
    for (auto& segment : Segments()) {
        segment->Sync();
    }
    if (dir_dirty_.exchange(false) && dir_fd_ >= 0) {
        ::fsync(dir_fd_);
    }
}

std::string Spool::LastError() const {
    std::lock_guard lock(mutex_);
    return last_error_;
}

}  // namespace tracking
