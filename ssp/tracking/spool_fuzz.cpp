// Segment files of any shape, as a crash or a damaged disk may leave them: the
// reader must stay inside the bytes, stop at the last whole record, keep its
// marks on record boundaries, and every record it accepts must read back alone.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ssp/tracking/records.h"
#include "ssp/tracking/spool_row.h"
#include "ssp/tracking/spool_segment.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace tracking;
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto scan = spool::ScanSegment(bytes);
    if (!scan.header_ok) {
        if (scan.records != 0) {
            __builtin_trap();
        }
        return 0;
    }
    if (scan.end > size || scan.acked > scan.pending || scan.pending > scan.end ||
        scan.acked < spool::kHeaderBytes) {
        __builtin_trap();
    }
    std::size_t records = 0;
    bool acked_seen = scan.acked == spool::kHeaderBytes;
    bool pending_seen = scan.pending == spool::kHeaderBytes;
    for (std::size_t at = spool::kHeaderBytes; at < scan.end;) {
        auto record = spool::ReadRecord(bytes.substr(0, scan.end), at);
        if (!record || record->next <= at || record->payload.empty()) {
            __builtin_trap();
        }
        at = record->next;
        acked_seen = acked_seen || at == scan.acked;
        pending_seen = pending_seen || at == scan.pending;
        ++records;
        // A payload is decoded as a row of every table, as a flusher of any table would.
        SpooledBlock<Track_request>(1).AppendRow(record->payload);
        SpooledBlock<Track_Response>(1).AppendRow(record->payload);
        SpooledBlock<Win_notice>(1).AppendRow(record->payload);
        SpooledBlock<VastCount>(1).AppendRow(record->payload);
    }
    if (records != scan.records || !acked_seen || !pending_seen) {
        __builtin_trap();
    }
    return 0;
}
