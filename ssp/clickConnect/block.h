#pragma once
// A block of named, typed columns as the native protocol carries it.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace clickConnect {

/// A UUID as its 16 bytes in text order (the RFC 4122 big-endian layout).
struct Uuid {
    std::array<std::uint8_t, 16> bytes{};
    friend bool operator==(const Uuid&, const Uuid&) = default;
};

/// Seconds since the Unix epoch, as a DateTime column holds them.
struct DateTime {
    std::uint32_t seconds = 0;
    friend bool operator==(const DateTime&, const DateTime&) = default;
};

/// String values already in their wire form, each a varint length and its bytes:
/// a column built this way holds one buffer instead of a string per value.
struct EncodedStrings {
    static constexpr std::size_t kBytesGuess = 24;  // a length byte and a short text
    std::string bytes;
    std::size_t count = 0;

    void push_back(std::string_view value);
    void Append(const EncodedStrings& more);
    /// Room for `values` values of a typical length, taken once rather than grown.
    void reserve(std::size_t values) { bytes.reserve(values * kBytesGuess); }
    std::size_t size() const { return count; }
    friend bool operator==(const EncodedStrings&, const EncodedStrings&) = default;
};

/// The values of one column; the alternative decides the ClickHouse type.
using ColumnData = std::variant<std::vector<Uuid>, std::vector<std::uint8_t>, std::vector<std::uint16_t>,
                                std::vector<std::uint64_t>, std::vector<double>, std::vector<std::string>,
                                std::vector<DateTime>, EncodedStrings>;

/// ClickHouse's name for the type of `data` ("UUID", "UInt8", ..., "DateTime").
std::string_view TypeName(const ColumnData& data);

struct Column {
    std::string name;
    ColumnData data;
};

/// Every column must hold the same number of values.
struct Block {
    std::vector<Column> columns;

    std::size_t rows() const;
};

/// The name and type of one column as the server describes a table.
struct ColumnHeader {
    std::string name;
    std::string type;
    friend bool operator==(const ColumnHeader&, const ColumnHeader&) = default;
};

/// The INSERT statement for `block` into `table`:
/// INSERT INTO "t" ("a","b") VALUES — the rows travel in the block.
std::string InsertStatement(std::string_view table, const Block& block);

}  // namespace clickConnect
