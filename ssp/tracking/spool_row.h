#pragma once
// One statistics row as the spool keeps it: the row's values in column order,
// numbers little-endian at their column's width, a UUID as its 16 bytes and a
// string as a 32-bit length and its bytes. A batch read back from the spool
// (SpooledBlock) is the block the rows' record would have made.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "ssp/tracking/records.h"

namespace tracking {

/// Appends the values of one row to `out`. The calls must follow the columns of
/// the row's table in order; RowFromRecord does so for a record.
class RowEncoder {
  public:
    explicit RowEncoder(std::string& out) : out_(out) {}

    void Put(const Uuid& v) { out_.append(reinterpret_cast<const char*>(v.bytes.data()), v.bytes.size()); }
    void Put(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
    void Put(std::uint16_t v) { Fixed(v); }
    void Put(std::uint64_t v) { Fixed(v); }
    void Put(double v) { Fixed(v); }
    void Put(DateTime v) { Fixed(v.seconds); }
    void Put(std::string_view v) {
        Fixed(static_cast<std::uint32_t>(v.size()));
        out_.append(v);
    }
    void Put(const std::string& v) { Put(std::string_view(v)); }

  private:
    template <class T>
    void Fixed(T v) {
        static_assert(std::endian::native == std::endian::little);
        char bytes[sizeof(T)];
        std::memcpy(bytes, &v, sizeof(T));
        out_.append(bytes, sizeof(T));
    }

    std::string& out_;
};

/// Reads the values of one row back; every read is bounds-checked.
class RowDecoder {
  public:
    explicit RowDecoder(std::string_view in) : in_(in) {}

    bool Get(Uuid& v) { return Bytes(v.bytes.data(), v.bytes.size()); }
    bool Get(std::uint8_t& v) { return Bytes(&v, 1); }
    bool Get(std::uint16_t& v) { return Bytes(&v, sizeof v); }
    bool Get(std::uint64_t& v) { return Bytes(&v, sizeof v); }
    bool Get(double& v) { return Bytes(&v, sizeof v); }
    bool Get(DateTime& v) { return Bytes(&v.seconds, sizeof v.seconds); }
    /// A string as a view into the decoder's input.
    bool Get(std::string_view& v) {
        std::uint32_t n = 0;
        if (!Bytes(&n, sizeof n) || n > in_.size()) {
            return false;
        }
        v = in_.substr(0, n);
        in_.remove_prefix(n);
        return true;
    }
    bool AtEnd() const { return in_.empty(); }

  private:
    bool Bytes(void* to, std::size_t n) {
        if (in_.size() < n) {
            return false;
        }
        std::memcpy(to, in_.data(), n);
        in_.remove_prefix(n);
        return true;
    }

    std::string_view in_;
};

/// Encodes row `i` of `record`.
template <class R>
void RowFromRecord(const R& record, std::size_t i, std::string& out) {
    RowEncoder enc(out);
    std::apply([&](const auto&... col) { (enc.Put((record.*col.field)[i]), ...); }, Schema<R>::kColumns);
}

namespace detail {

template <class C>
struct ColValue;
template <class R, class V>
struct ColValue<Col<R, V>> {
    using type = V;
};

// A block read back from the spool keeps its text in wire form, not a string each.
template <class V>
struct SpooledColumn {
    using type = std::vector<V>;
};
template <>
struct SpooledColumn<std::string> {
    using type = clickConnect::EncodedStrings;
};

template <class V>
struct RowField {
    using type = V;
};
template <>
struct RowField<std::string> {
    using type = std::string_view;
};

template <class Columns>
struct SpooledLayout;
template <class... Cs>
struct SpooledLayout<std::tuple<Cs...>> {
    using Columns = std::tuple<typename SpooledColumn<typename ColValue<Cs>::type>::type...>;
    using Row = std::tuple<typename RowField<typename ColValue<Cs>::type>::type...>;
};

}  // namespace detail

/// The block of a run of spooled rows of table R, filled a row at a time: the
/// same block, value for value, as ToBlock of a record holding those rows, made
/// without a string per text value.
template <class R>
class SpooledBlock {
    using Layout = detail::SpooledLayout<std::remove_const_t<decltype(Schema<R>::kColumns)>>;
    static constexpr std::size_t kColumns = std::tuple_size_v<typename Layout::Row>;

  public:
    explicit SpooledBlock(std::size_t rows) {
        std::apply([rows](auto&... column) { (column.reserve(rows), ...); }, columns_);
    }

    /// Adds the row encoded in `payload`. False, with nothing added, when the
    /// bytes are not one whole row.
    bool AppendRow(std::string_view payload) {
        typename Layout::Row row;
        RowDecoder dec(payload);
        const bool whole = std::apply([&](auto&... value) { return (dec.Get(value) && ...); }, row) && dec.AtEnd();
        if (!whole) {
            return false;
        }
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (std::get<I>(columns_).push_back(std::get<I>(row)), ...);
        }
        (std::make_index_sequence<kColumns>{});
        return true;
    }

    clickConnect::Block TakeBlock() {
        clickConnect::Block block;
        block.columns.reserve(kColumns);
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (block.columns.push_back(
                 {std::string(std::get<I>(Schema<R>::kColumns).name), std::move(std::get<I>(columns_))}),
             ...);
        }
        (std::make_index_sequence<kColumns>{});
        return block;
    }

  private:
    typename Layout::Columns columns_;
};

}  // namespace tracking
