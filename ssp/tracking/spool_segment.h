#pragma once
// The layout of a spool segment file, apart from any file or mapping.
//
// A segment starts with a 64-byte header: the text "ORVSPOOL", a 32-bit version,
// the header's size, then two 64-bit offsets kept by the flusher: `acked` (every
// record before it is in ClickHouse) and `pending` (the end of the batch being
// inserted; equal to `acked` when none is). Records follow, each a 32-bit payload
// length, the payload's CRC-32 and the payload, padded to a multiple of four
// bytes. The unused rest of the file is zero: a zero length marks the end. A
// writer stores the length last, so a record whose length is set is whole.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace tracking::spool {

inline constexpr std::size_t kHeaderBytes = 64;
inline constexpr std::uint32_t kVersion = 1;

/// Bytes a record with `payload_bytes` of payload takes.
constexpr std::size_t RecordBytes(std::size_t payload_bytes) {
    return 8 + ((payload_bytes + 3) & ~std::size_t{3});
}

/// Writes a fresh header into the first kHeaderBytes of `base`.
void InitHeader(char* base);

/// The flusher's marks; `base` must be 8-byte aligned (a mapping is).
std::uint64_t LoadAcked(const char* base);
std::uint64_t LoadPending(const char* base);
void StoreMarks(char* base, std::uint64_t acked, std::uint64_t pending);

/// Appends one record at `end` when it fits before `capacity`, advancing `end`.
/// The length is stored last (release), so a reader of the same memory never sees
/// a record before its bytes. `payload` must not be empty.
bool AppendRecord(char* base, std::size_t capacity, std::size_t& end, std::string_view payload);

/// The record at `offset` of `bytes`: its payload and the offset after it.
struct RecordView {
    std::string_view payload;
    std::size_t next = 0;
};
/// Nothing when `offset` holds no whole record with a matching checksum.
std::optional<RecordView> ReadRecord(std::string_view bytes, std::size_t offset);
/// As ReadRecord, for bytes before a segment's end: records this process appended
/// or the scan at start checked. Their checksum is not computed again.
std::optional<RecordView> ReadCheckedRecord(std::string_view bytes, std::size_t offset);

/// What a segment file holds, read back after the process that wrote it ended.
struct ScanResult {
    bool header_ok = false;
    std::size_t end = 0;      // offset after the last whole record
    std::size_t records = 0;  // whole records from the header to `end`
    std::size_t acked = 0;    // the acknowledged mark, on a record boundary
    std::size_t pending = 0;  // the in-flight mark, on a record boundary, >= acked
    /// Bytes after `end` are neither whole records nor the zero fill: a torn or
    /// corrupt record, or marks that point at no record boundary.
    bool damaged = false;
};
ScanResult ScanSegment(std::string_view bytes);

}  // namespace tracking::spool
