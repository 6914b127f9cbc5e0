#pragma once
// One statistics row as the spool keeps it: the row's values in column order,
// numbers little-endian at their column's width, a UUID as its 16 bytes and a
// string as a 32-bit length and its bytes. Decoding appends the row to a record,
// so a batch read back from the spool is the block the row would have made.

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>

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
    bool Get(std::string& v) {
        std::uint32_t n = 0;
        if (!Bytes(&n, sizeof n) || n > in_.size()) {
            return false;
        }
        v.assign(in_.substr(0, n));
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

/// Appends the row encoded in `payload` to `record`. False (and `record` left with
/// ragged columns, which the caller discards) when the bytes are not one whole row.
template <class R>
bool AppendEncodedRow(std::string_view payload, R& record) {
    RowDecoder dec(payload);
    bool ok = true;
    std::apply([&](const auto&... col) { ((ok = ok && dec.Get((record.*col.field).emplace_back())), ...); },
               Schema<R>::kColumns);
    return ok && dec.AtEnd();
}

}  // namespace tracking
