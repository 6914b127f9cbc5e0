/*
 * Supplies the texts that describe a block to the server, column type names and the INSERT
 * statement, and packs strings into their wire form as they are added. The variant alternative
 * held by a column selects its type name at compile time.
 */
#include "ssp/clickConnect/block.h"

namespace clickConnect {

namespace {

// An alternative added to ColumnData without its own specialization would get this empty name.
template <class>
constexpr std::string_view kTypeName = "";
template <>
constexpr std::string_view kTypeName<std::vector<Uuid>> = "UUID";
template <>
constexpr std::string_view kTypeName<std::vector<std::uint8_t>> = "UInt8";
template <>
constexpr std::string_view kTypeName<std::vector<std::uint16_t>> = "UInt16";
template <>
constexpr std::string_view kTypeName<std::vector<std::uint64_t>> = "UInt64";
template <>
constexpr std::string_view kTypeName<std::vector<double>> = "Float64";
template <>
constexpr std::string_view kTypeName<std::vector<std::string>> = "String";
template <>
constexpr std::string_view kTypeName<std::vector<DateTime>> = "DateTime";
template <>
constexpr std::string_view kTypeName<EncodedStrings> = "String";

void AppendQuoted(std::string& out, std::string_view name) {
    // Names are ours, but a quote inside one must not end the identifier early.
    out.push_back('"');
    for (char c : name) {
        if (c == '"' || c == '\\') {
            out.push_back('\\');
        }
        out.push_back(c);
    }
    out.push_back('"');
}

}  // namespace

// The length goes out in groups of 7 bits, lowest first, with the high bit set while more follow:
// 300 becomes 0xac 0x02. An empty string is the single byte 0.
void EncodedStrings::push_back(std::string_view value) {
    std::uint64_t n = value.size();
    while (n >= 0x80) {
        bytes.push_back(static_cast<char>((n & 0x7f) | 0x80));
        n >>= 7;
    }
    bytes.push_back(static_cast<char>(n));
    bytes.append(value);
    ++count;
}

void EncodedStrings::Append(const EncodedStrings& more) {
    // Plain concatenation works because each value carries its own length.
    bytes += more.bytes;
    count += more.count;
}

std::string_view TypeName(const ColumnData& data) {
    return std::visit([](const auto& v) { return kTypeName<std::decay_t<decltype(v)>>; }, data);
}

std::size_t Block::rows() const {
    if (columns.empty()) {
        return 0;
    }
    // The first column speaks for the whole block; for EncodedStrings, size() counts values, not
    // bytes.
    return std::visit([](const auto& v) { return v.size(); }, columns.front().data);
}

std::string InsertStatement(std::string_view table, const Block& block) {
    std::string text = "INSERT INTO ";
    AppendQuoted(text, table);
    text += " (";
    for (std::size_t i = 0; i < block.columns.size(); ++i) {
        if (i > 0) {
            text.push_back(',');
        }
        AppendQuoted(text, block.columns[i].name);
    }
    text += ") VALUES";
    return text;
}

}  // namespace clickConnect
