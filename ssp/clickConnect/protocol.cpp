/*
 * Turns client packets into native-protocol bytes and reads server packets back out of a byte
 * buffer. The encoders append to a caller's string, so several packets can be queued in one
 * buffer. ParseServerPacket reads the type number, passes the rest to the reader for that type,
 * and reports whether the packet was complete, needs more bytes or cannot be followed. The readers
 * share one convention: false with an empty error means the bytes ran out, false with an error
 * means the packet is bad. No state is kept between calls, so an incomplete packet is parsed again
 * from its first byte.
 */
#include "ssp/clickConnect/protocol.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "ssp/clickConnect/wire.h"

namespace clickConnect {

namespace {

// Revisions at which fields appear (ClickHouse's ProtocolDefines).
constexpr std::uint64_t kRevClientInfo = 54032;
constexpr std::uint64_t kRevServerTimezone = 54058;
constexpr std::uint64_t kRevServerDisplayName = 54372;
constexpr std::uint64_t kRevVersionPatch = 54401;
// This gate and those below lie above kClientRevision (54405), so a revision negotiated as
// min(client, server) does not reach them. They take effect when a caller passes a higher
// revision.
constexpr std::uint64_t kRevWrittenProgress = 54420;
constexpr std::uint64_t kRevCustomSerialization = 54454;
constexpr std::uint64_t kRevElapsedProgress = 54460;
constexpr std::uint64_t kRevTotalBytesProgress = 54463;
constexpr std::uint64_t kRevRowsBeforeAggregation = 54469;

constexpr std::uint64_t kStageComplete = 2;

// Bounds on counts read from the wire, so that a corrupt count cannot overflow a size.
constexpr std::uint64_t kMaxListed = 1u << 20;
// With rows at most 2^32 and a FixedString width at most 2^20, width * rows stays within 2^52 and
// fits 64 bits.
constexpr std::uint64_t kMaxRows = 1ull << 32;

// Block info is a list of field number and value pairs ended by field number 0. The bytes are 01
// 00, 02 ff ff ff ff, 00, and ReadBlock walks the same layout.
void AppendBlockInfo(WireWriter& w) {
    w.VarUInt(1);  // is_overflows
    w.Fixed<std::uint8_t>(0);
    w.VarUInt(2);  // bucket_num
    w.Fixed<std::int32_t>(-1);
    w.VarUInt(0);
}

// Appends the bytes as they stand: no length is added here, so they must already be in wire form.
void AppendValues(std::string& out, WireWriter&, const EncodedStrings& values) { out += values.bytes; }

// Writes one column's values back to back, with no count or separator; the reader relies on the
// block's row count. `w` must wrap the same string as `out`, since some branches write through one
// and some through the other.
template <class T>
void AppendValues(std::string& out, WireWriter& w, const std::vector<T>& values) {
    if constexpr (std::is_same_v<T, Uuid>) {
        for (const auto& v : values) {
            AppendUuidWire(out, v);
        }
    } else if constexpr (std::is_same_v<T, std::string>) {
        for (const auto& v : values) {
            w.String(v);
        }
    } else if constexpr (std::is_same_v<T, DateTime>) {
        for (const auto& v : values) {
            w.Fixed<std::uint32_t>(v.seconds);
        }
    } else {
        // Copies the vector's memory in one go, which gives the little-endian wire form because
        // the host is little-endian: uint16 values 513 and 65535 become 01 02 ff ff. A new element
        // type lands here unless it gets its own branch.
        w.Raw(values.data(), values.size() * sizeof(T));
    }
}

// Skips `rows` values of a column of type `type`. Returns false when the bytes end
// first; sets `error` when the type is one this client cannot step over.
bool SkipValues(WireReader& r, std::string_view type, std::uint64_t rows, std::string& error) {
    // Comes before the type checks, so a block that just lists its columns passes even when it has
    // types that cannot be stepped over.
    if (rows == 0) {
        return true;
    }
    if (rows > kMaxRows) {
        error = "implausible row count";
        return false;
    }
    auto fixed = [&](std::uint64_t width) { return r.Skip(width * rows); };
    if (type == "UInt8" || type == "Int8") {
        return fixed(1);
    }
    if (type == "UInt16" || type == "Int16" || type == "Date") {
        return fixed(2);
    }
    if (type == "UInt32" || type == "Int32" || type == "Float32" || type == "DateTime" ||
        type.starts_with("DateTime(")) {
        return fixed(4);
    }
    if (type == "UInt64" || type == "Int64" || type == "Float64") {
        return fixed(8);
    }
    if (type == "UUID") {
        return fixed(16);
    }
    if (type == "String") {
        // Each string takes at least its length byte, so a huge row count ends this loop as soon
        // as the buffer runs out.
        for (std::uint64_t i = 0; i < rows; ++i) {
            std::uint64_t n = 0;
            if (!r.VarUInt(n) || !r.Skip(n)) {
                return false;
            }
        }
        return true;
    }
    if (type.starts_with("FixedString(") && type.ends_with(")")) {
        std::uint64_t width = 0;
        // 12 is the length of "FixedString(" and 13 adds the closing bracket: for
        // "FixedString(16)", 15 characters long, this takes 2 characters, "16".
        auto digits = type.substr(12, type.size() - 13);
        auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), width);
        // The whole text between the brackets must be a number within the bound; otherwise control
        // falls through to the error at the end.
        if (ec == std::errc() && p == digits.data() + digits.size() && width <= kMaxListed) {
            return fixed(width);
        }
    }
    if (type.starts_with("Nullable(") && type.ends_with(")")) {
        // One null flag byte per row comes first, then a value for every row, null or not. Three
        // rows of Nullable(UInt16) take 3 + 6 = 9 bytes.
        return r.Skip(rows) && SkipValues(r, type.substr(9, type.size() - 10), rows, error);
    }
    // Without a known width the start of the next column cannot be found, so the whole packet has
    // to be given up.
    error = "cannot read a column of type " + std::string(type);
    return false;
}

// Callers must bound `rows` first, because the vector is sized before a value is read. `data` is
// assigned at the end, so running short leaves it as it was.
template <class T>
bool ReadFixedValues(WireReader& r, std::uint64_t rows, ColumnData& data) {
    std::vector<T> values(rows);
    for (auto& v : values) {
        if (!r.Fixed(v)) {
            return false;
        }
    }
    data = std::move(values);
    return true;
}

// Reads `rows` values of a column of type `type` into `data`. Returns false when the
// bytes end first; sets `error` when the type has no ColumnData alternative.
bool ReadValues(WireReader& r, std::string_view type, std::uint64_t rows, ColumnData& data,
                std::string& error) {
    if (rows > kMaxRows) {
        error = "implausible row count";
        return false;
    }
    // Every value takes at least one byte: a count beyond what is buffered cannot be
    // complete yet, and must not size a vector before the bytes are there.
    if (rows > r.remaining()) {
        return false;
    }
    // Zero rows still produce an empty vector of the matching type, so the column keeps its type.
    // Unlike SkipValues, an unsupported type is refused here even with no rows.
    if (type == "UInt8") {
        return ReadFixedValues<std::uint8_t>(r, rows, data);
    }
    if (type == "UInt16") {
        return ReadFixedValues<std::uint16_t>(r, rows, data);
    }
    if (type == "UInt64") {
        return ReadFixedValues<std::uint64_t>(r, rows, data);
    }
    if (type == "Float64") {
        return ReadFixedValues<double>(r, rows, data);
    }
    // The time zone in the type name is dropped; the value is a plain count of seconds either way.
    if (type == "DateTime" || type.starts_with("DateTime(")) {
        std::vector<DateTime> values(rows);
        for (auto& v : values) {
            if (!r.Fixed(v.seconds)) {
                return false;
            }
        }
        data = std::move(values);
        return true;
    }
    if (type == "String") {
        std::vector<std::string> values(rows);
        for (auto& v : values) {
            if (!r.String(v)) {
                return false;
            }
        }
        data = std::move(values);
        return true;
    }
    if (type == "UUID") {
        std::vector<Uuid> values(rows);
        for (auto& v : values) {
            std::uint64_t halves[2] = {0, 0};
            if (!r.Fixed(halves[0]) || !r.Fixed(halves[1])) {
                return false;
            }
            // Undoes AppendUuidWire: the lowest byte of each number is the last byte of its half.
            // For 0x6ba7b8109dad11d1, i = 0 stores 0xd1 in bytes[7] and i = 7 stores 0x6b in
            // bytes[0].
            for (int i = 0; i < 8; ++i) {
                v.bytes[7 - i] = static_cast<std::uint8_t>(halves[0] >> (8 * i));
                v.bytes[15 - i] = static_cast<std::uint8_t>(halves[1] >> (8 * i));
            }
        }
        data = std::move(values);
        return true;
    }
    error = "cannot read a column of type " + std::string(type) + " into a block";
    return false;
}

// Table name + block. Fills the header and row count of `out`, and with `keep` the
// values too (out.block).
bool ReadBlock(WireReader& r, std::uint64_t revision, ServerPacket& out, std::string& error,
               bool keep = false) {
    std::string table;
    if (!r.String(table)) {
        return false;
    }
    // Fields carry no length, so their width is known from the number alone and an unknown number
    // ends the parse with an error.
    for (;;) {
        std::uint64_t field = 0;
        if (!r.VarUInt(field)) {
            return false;
        }
        if (field == 0) {
            break;
        }
        if (field == 1) {
            std::uint8_t overflows = 0;
            if (!r.Fixed(overflows)) {
                return false;
            }
        } else if (field == 2) {
            std::int32_t bucket = 0;
            if (!r.Fixed(bucket)) {
                return false;
            }
        } else if (field == 3) {
            std::uint64_t n = 0;
            if (!r.VarUInt(n)) {
                return false;
            }
            if (n > kMaxListed) {
                error = "implausible bucket count";
                return false;
            }
            if (!r.Skip(n * 4)) {
                return false;
            }
        } else {
            error = "unknown block info field " + std::to_string(field);
            return false;
        }
    }
    std::uint64_t columns = 0;
    if (!r.VarUInt(columns) || !r.VarUInt(out.rows)) {
        return false;
    }
    if (columns > kMaxListed) {
        error = "implausible column count";
        return false;
    }
    // The same packet object may be passed again after a short read; without clearing, the columns
    // of the earlier attempt would stay in front of the new ones.
    out.columns.clear();
    out.block.columns.clear();
    for (std::uint64_t i = 0; i < columns; ++i) {
        ColumnHeader header;
        if (!r.String(header.name) || !r.String(header.type)) {
            return false;
        }
        if (revision >= kRevCustomSerialization) {
            std::uint8_t custom = 0;
            if (!r.Fixed(custom)) {
                return false;
            }
            if (custom != 0) {
                error = "custom serialization is not supported";
                return false;
            }
        }
        if (keep) {
            // The name is copied because `header` is still needed for its type and is moved into
            // out.columns below.
            Column column{header.name, {}};
            if (!ReadValues(r, header.type, out.rows, column.data, error)) {
                return false;
            }
            out.block.columns.push_back(std::move(column));
        } else if (!SkipValues(r, header.type, out.rows, error)) {
            return false;
        }
        out.columns.push_back(std::move(header));
    }
    return true;
}

bool ReadHello(WireReader& r, ServerHello& h) {
    if (!r.String(h.name) || !r.VarUInt(h.major) || !r.VarUInt(h.minor) || !r.VarUInt(h.revision)) {
        return false;
    }
    // The Hello itself brings the server's revision, so the gate is worked out here and not taken
    // from the caller. A server at 54412 gives min(54405, 54412) = 54405, which includes all three
    // optional fields.
    const auto revision = std::min(kClientRevision, h.revision);
    if (revision >= kRevServerTimezone && !r.String(h.timezone)) {
        return false;
    }
    if (revision >= kRevServerDisplayName && !r.String(h.display_name)) {
        return false;
    }
    if (revision >= kRevVersionPatch) {
        if (!r.VarUInt(h.patch)) {
            return false;
        }
    } else {
        // Servers older than the patch field get their revision as the patch number.
        h.patch = h.revision;
    }
    return true;
}

// Reads a chain of exceptions, where the last byte of each says whether another follows. The first
// one sets the code and name; later ones just add their message. Stack traces are read to get past
// them and dropped.
bool ReadException(WireReader& r, ServerException& e) {
    bool first = true;
    for (;;) {
        std::int32_t code = 0;
        std::string name;
        std::string message;
        std::string stack;
        std::uint8_t nested = 0;
        if (!r.Fixed(code) || !r.String(name) || !r.String(message) || !r.String(stack) || !r.Fixed(nested)) {
            return false;
        }
        if (first) {
            // Assigned and not appended, so a retry after a short read starts the message afresh.
            e.code = code;
            e.name = std::move(name);
            e.message = std::move(message);
            first = false;
        } else {
            e.message += ": " + message;
        }
        if (nested == 0) {
            return true;
        }
    }
}

// Progress is a run of VarUInts whose values are dropped, so just their number matters: 3 at
// revision 54405, 6 at 54460 and 7 from 54463.
bool ReadProgress(WireReader& r, std::uint64_t revision) {
    std::uint64_t v = 0;
    int fields = 3;
    if (revision >= kRevTotalBytesProgress) {
        ++fields;
    }
    if (revision >= kRevWrittenProgress) {
        fields += 2;
    }
    if (revision >= kRevElapsedProgress) {
        ++fields;
    }
    for (int i = 0; i < fields; ++i) {
        if (!r.VarUInt(v)) {
            return false;
        }
    }
    return true;
}

// The values are read into the same two variables and dropped; the calls exist to move past the
// packet in its exact field order.
bool ReadProfileInfo(WireReader& r, std::uint64_t revision) {
    std::uint64_t v = 0;
    std::uint8_t b = 0;
    if (!r.VarUInt(v) || !r.VarUInt(v) || !r.VarUInt(v) || !r.Fixed(b) || !r.VarUInt(v) || !r.Fixed(b)) {
        return false;
    }
    if (revision >= kRevRowsBeforeAggregation) {
        return r.Fixed(b) && r.VarUInt(v);
    }
    return true;
}

}  // namespace

void AppendUuidWire(std::string& out, const Uuid& id) {
    // Each 64-bit half goes as a little-endian number: reverse both halves.
    static_assert(std::endian::native == std::endian::little);
    std::uint64_t halves[2];
    // memcpy moves the bytes into numbers without depending on the alignment of the array.
    std::memcpy(halves, id.bytes.data(), sizeof halves);
    halves[0] = __builtin_bswap64(halves[0]);
    halves[1] = __builtin_bswap64(halves[1]);
    out.append(reinterpret_cast<const char*>(halves), sizeof halves);
}

void EncodeHello(std::string& out, const HelloParams& params) {
    WireWriter w(out);
    w.VarUInt(client_packet::kHello);
    w.String(params.client_name);
    w.VarUInt(1);  // client version major
    w.VarUInt(0);  // client version minor
    // The server chooses the optional fields it sends by this number, so it has to match what the
    // readers here understand.
    w.VarUInt(kClientRevision);
    w.String(params.database);
    w.String(params.user);
    w.String(params.password);
}

void EncodePing(std::string& out) { WireWriter(out).VarUInt(client_packet::kPing); }

void EncodeQuery(std::string& out, std::string_view query, std::uint64_t revision) {
    WireWriter w(out);
    w.VarUInt(client_packet::kQuery);
    w.String("");  // query id: the server makes one
    if (revision >= kRevClientInfo) {
        // Query kind "none": the server fills the client info in from the Hello.
        w.Fixed<std::uint8_t>(0);
    }
    w.String("");  // end of settings
    w.VarUInt(kStageComplete);
    w.VarUInt(0);  // no compression
    w.String(query);
}

// The row count is written once for the whole block, so every column must hold exactly
// block.rows() values; otherwise the reader takes the next column's name from the wrong place.
void EncodeData(std::string& out, const Block& block, std::uint64_t revision) {
    WireWriter w(out);
    w.VarUInt(client_packet::kData);
    w.String("");
    AppendBlockInfo(w);
    w.VarUInt(block.columns.size());
    w.VarUInt(block.rows());
    for (const auto& column : block.columns) {
        w.String(column.name);
        w.String(TypeName(column.data));
        if (revision >= kRevCustomSerialization) {
            w.Fixed<std::uint8_t>(0);
        }
        std::visit([&](const auto& values) { AppendValues(out, w, values); }, column.data);
    }
}

// With no columns, no byte of the packet depends on the revision, so the constant suits any
// server.
void EncodeEmptyData(std::string& out) { EncodeData(out, Block{}, kClientRevision); }

ParseOutcome ParseServerPacket(std::string_view buf, std::uint64_t revision, ServerPacket& out,
                               bool keep_values) {
    WireReader r(buf);
    ParseOutcome outcome;
    // Maps a reader's result to a status. The reader runs as the argument, so outcome.error is
    // already set when this looks at it. Bytes after the packet are not counted in `consumed` and
    // stay for the next call.
    auto finish = [&](bool complete) {
        if (complete) {
            outcome.status = ParseStatus::kOk;
            outcome.consumed = r.position();
        } else if (r.malformed() || !outcome.error.empty()) {
            outcome.status = ParseStatus::kMalformed;
            if (outcome.error.empty()) {
                outcome.error = "malformed packet";
            }
        } else {
            outcome.status = ParseStatus::kNeedMore;
        }
        return outcome;
    };
    if (!r.VarUInt(out.type)) {
        return finish(false);
    }
    switch (out.type) {
        case server_packet::kHello:
            return finish(ReadHello(r, out.hello));
        case server_packet::kData:
            // `keep_values` applies to Data alone; the other block packets have their values
            // stepped over.
            return finish(ReadBlock(r, revision, out, outcome.error, keep_values));
        case server_packet::kTotals:
        case server_packet::kExtremes:
            return finish(ReadBlock(r, revision, out, outcome.error));
        case server_packet::kLog:
        case server_packet::kProfileEvents:
            // A tag string stands where Data has its table name; the block follows.
            return finish(ReadBlock(r, revision, out, outcome.error));
        case server_packet::kException:
            return finish(ReadException(r, out.exception));
        case server_packet::kProgress:
            return finish(ReadProgress(r, revision));
        case server_packet::kPong:
        case server_packet::kEndOfStream:
        case server_packet::kReadTaskRequest:
            return finish(true);
        case server_packet::kProfileInfo:
            return finish(ReadProfileInfo(r, revision));
        case server_packet::kTableColumns: {
            std::string table;
            std::string description;
            return finish(r.String(table) && r.String(description));
        }
        case server_packet::kPartUuids: {
            std::uint64_t n = 0;
            if (!r.VarUInt(n)) {
                return finish(false);
            }
            if (n > kMaxListed) {
                outcome.error = "implausible part count";
                return finish(false);
            }
            return finish(r.Skip(n * 16));
        }
        case server_packet::kTimezoneUpdate: {
            std::string tz;
            return finish(r.String(tz));
        }
        default:
            // The length of an unknown packet cannot be told, so the start of the one after it is
            // lost as well.
            outcome.error = "unknown packet type " + std::to_string(out.type);
            return finish(false);
    }
}

}  // namespace clickConnect
