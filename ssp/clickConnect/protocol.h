#pragma once
// Native-protocol packets: what the client sends and how the server's packets
// are read. Pure byte handling; the socket lives in connection.h.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ssp/clickConnect/block.h"

namespace clickConnect {

/// The protocol revision this client announces. Every optional field is gated on
/// min(this, server revision), so raising it needs the newer fields implemented.
inline constexpr std::uint64_t kClientRevision = 54405;

namespace client_packet {
inline constexpr std::uint64_t kHello = 0;
inline constexpr std::uint64_t kQuery = 1;
inline constexpr std::uint64_t kData = 2;
inline constexpr std::uint64_t kCancel = 3;
inline constexpr std::uint64_t kPing = 4;
}  // namespace client_packet

namespace server_packet {
inline constexpr std::uint64_t kHello = 0;
inline constexpr std::uint64_t kData = 1;
inline constexpr std::uint64_t kException = 2;
inline constexpr std::uint64_t kProgress = 3;
inline constexpr std::uint64_t kPong = 4;
inline constexpr std::uint64_t kEndOfStream = 5;
inline constexpr std::uint64_t kProfileInfo = 6;
inline constexpr std::uint64_t kTotals = 7;
inline constexpr std::uint64_t kExtremes = 8;
inline constexpr std::uint64_t kLog = 10;
inline constexpr std::uint64_t kTableColumns = 11;
inline constexpr std::uint64_t kPartUuids = 12;
inline constexpr std::uint64_t kReadTaskRequest = 13;
inline constexpr std::uint64_t kProfileEvents = 14;
inline constexpr std::uint64_t kTimezoneUpdate = 17;
}  // namespace server_packet

struct HelloParams {
    std::string client_name = "Orvane SSP";
    std::string database;
    std::string user = "default";
    std::string password;
};

void EncodeHello(std::string& out, const HelloParams& params);
void EncodePing(std::string& out);
/// A Query packet with no settings, stage Complete, no compression.
void EncodeQuery(std::string& out, std::string_view query, std::uint64_t revision);
/// A Data packet carrying `block` (main data, table name "").
void EncodeData(std::string& out, const Block& block, std::uint64_t revision);
/// The empty Data packet that ends external tables after a Query and ends an INSERT.
void EncodeEmptyData(std::string& out);

struct ServerHello {
    std::string name;
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t revision = 0;
    std::string timezone;
    std::string display_name;
    std::uint64_t patch = 0;
};

struct ServerException {
    std::int32_t code = 0;
    std::string name;
    /// The server's message; nested causes follow after ": ".
    std::string message;
};

/// One packet from the server. Only the fields of its type are filled.
struct ServerPacket {
    std::uint64_t type = 0;
    ServerHello hello;
    ServerException exception;
    std::vector<ColumnHeader> columns;  // Data: the block's column names and types
    std::uint64_t rows = 0;             // Data: its row count
    Block block;                        // Data: the values, when the parse was asked to keep them
};

enum class ParseStatus { kOk, kNeedMore, kMalformed };

struct ParseOutcome {
    ParseStatus status = ParseStatus::kNeedMore;
    std::size_t consumed = 0;  // bytes of the packet when kOk
    std::string error;         // what was wrong when kMalformed
};

/// Reads one server packet from the front of `buf`. `revision` is the negotiated
/// one; pass kClientRevision before the handshake (the Hello carries its own gate).
/// With `keep_values` a Data packet's values are read into `out.block`; a column of a
/// type Block cannot hold then makes the packet malformed.
ParseOutcome ParseServerPacket(std::string_view buf, std::uint64_t revision, ServerPacket& out,
                               bool keep_values = false);

/// The 16 wire bytes of a UUID column value: both 8-byte halves as little-endian numbers.
void AppendUuidWire(std::string& out, const Uuid& id);

}  // namespace clickConnect
