/*
 * Writes and reads the bytes of a spool segment that the caller holds in memory; no file is opened
 * here. InitHeader comes first, then AppendRecord adds records at an `end` the caller keeps, and
 * StoreMarks moves the two offsets as rows are delivered. Readers walk from record to record
 * through the `next` offset. After a restart ScanSegment rebuilds `end` and both marks from the
 * bytes alone, since `end` itself is not stored.
 */
#include "ssp/tracking/spool_segment.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace tracking::spool {

namespace {

constexpr std::string_view kMagic = "ORVSPOOL";
constexpr std::size_t kAckedAt = 16;
constexpr std::size_t kPendingAt = 24;

// CRC-32 as zlib's crc32() computes it (the files' checksums were made with it).
std::uint32_t Crc(std::string_view bytes) { return libdeflate_crc32(0, bytes.data(), bytes.size()); }

std::uint32_t LoadU32(const char* at) {
    std::uint32_t v = 0;
    std::memcpy(&v, at, sizeof v);
    return v;
}

std::uint64_t LoadU64(const char* at) {
    std::uint64_t v = 0;
    std::memcpy(&v, at, sizeof v);
    return v;
}

}  // namespace

void InitHeader(char* base) {
    std::memset(base, 0, kHeaderBytes);
    std::memcpy(base, kMagic.data(), kMagic.size());
    const std::uint32_t version = kVersion;
    const std::uint32_t header = kHeaderBytes;
    std::memcpy(base + 8, &version, sizeof version);
    std::memcpy(base + 12, &header, sizeof header);
    // Both marks start at 64, where the first record will go; left at zero they would make
    // ScanSegment report damage.
    StoreMarks(base, kHeaderBytes, kHeaderBytes);
}

std::uint64_t LoadAcked(const char* base) {
    return std::atomic_ref(*reinterpret_cast<std::uint64_t*>(const_cast<char*>(base + kAckedAt)))
        .load(std::memory_order_acquire);
}

std::uint64_t LoadPending(const char* base) {
    return std::atomic_ref(*reinterpret_cast<std::uint64_t*>(const_cast<char*>(base + kPendingAt)))
        .load(std::memory_order_acquire);
}

void StoreMarks(char* base, std::uint64_t acked, std::uint64_t pending) {
    // Pending first: a mark pair read after a crash never claims more than was acked.
    std::atomic_ref(*reinterpret_cast<std::uint64_t*>(base + kPendingAt))
        .store(pending, std::memory_order_release);
    // Moving from (100, 100) to (300, 300) passes through acked 100, pending 300, which reads as a
    // batch in flight. The other order would pass through a pending mark below acked, which
    // ScanSegment calls damaged.
    std::atomic_ref(*reinterpret_cast<std::uint64_t*>(base + kAckedAt))
        .store(acked, std::memory_order_release);
}

bool AppendRecord(char* base, std::size_t capacity, std::size_t& end, std::string_view payload) {
    const std::size_t bytes = RecordBytes(payload.size());
    // An empty payload would store length 0, which marks the end. `end > capacity` is tested first
    // because the subtraction is unsigned and would wrap.
    if (payload.empty() || end > capacity || capacity - end < bytes || payload.size() > UINT32_MAX) {
        return false;
    }
    // The header and every record are multiples of four bytes long, so `at` is aligned for the
    // atomic store of the length when `base` is.
    char* at = base + end;
    const std::uint32_t crc = Crc(payload);
    std::memcpy(at + 4, &crc, sizeof crc);
    std::memcpy(at + 8, payload.data(), payload.size());
    // The padding is zero already: segments are zero-filled and never reused.
    std::atomic_ref(*reinterpret_cast<std::uint32_t*>(at))
        .store(static_cast<std::uint32_t>(payload.size()), std::memory_order_release);
    end += bytes;
    return true;
}

std::optional<RecordView> ReadCheckedRecord(std::string_view bytes, std::size_t offset) {
    if (offset > bytes.size() || bytes.size() - offset < 8) {
        return std::nullopt;
    }
    const std::uint32_t length = LoadU32(bytes.data() + offset);
    if (length == 0 || RecordBytes(length) > bytes.size() - offset) {
        return std::nullopt;
    }
    return RecordView{bytes.substr(offset + 8, length), offset + RecordBytes(length)};
}

std::optional<RecordView> ReadRecord(std::string_view bytes, std::size_t offset) {
    auto record = ReadCheckedRecord(bytes, offset);
    if (record && Crc(record->payload) != LoadU32(bytes.data() + offset + 4)) {
        return std::nullopt;
    }
    return record;
}

ScanResult ScanSegment(std::string_view bytes) {
    ScanResult r;
    if (bytes.size() < kHeaderBytes || bytes.substr(0, kMagic.size()) != kMagic ||
        LoadU32(bytes.data() + 8) != kVersion || LoadU32(bytes.data() + 12) != kHeaderBytes) {
        // An empty file has no header but does not count as damaged.
        r.damaged = !bytes.empty();
        return r;
    }
    r.header_ok = true;
    const std::uint64_t acked = LoadU64(bytes.data() + kAckedAt);
    const std::uint64_t pending = LoadU64(bytes.data() + kPendingAt);
    r.end = kHeaderBytes;
    r.acked = kHeaderBytes;
    r.pending = kHeaderBytes;
    // Each mark becomes the last record boundary at or before it.
    auto follow = [&](std::uint64_t mark, std::size_t& at) {
        // Called again after each step of `end`: with boundaries 64, 76 and 92, a mark of 80 gets
        // 64, then 76, and stays there.
        if (mark >= r.end) {
            at = r.end;
        }
    };
    follow(acked, r.acked);
    follow(pending, r.pending);
    while (auto record = ReadRecord(bytes, r.end)) {
        r.end = record->next;
        ++r.records;
        follow(acked, r.acked);
        follow(pending, r.pending);
    }
    // What follows the last whole record must be the zero fill, and both marks
    // must sit on record boundaries.
    std::string_view rest = bytes.substr(r.end);
    r.damaged = std::any_of(rest.begin(), rest.end(), [](char c) { return c != 0; }) || r.acked != acked ||
                r.pending != pending || pending < acked;
    // Done only after the comparison above, so that a pending mark below acked still counts as
    // damage.
    r.pending = std::max(r.pending, r.acked);
    return r;
}

}  // namespace tracking::spool
