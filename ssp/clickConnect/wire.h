#pragma once
// Primitive encodings of the ClickHouse native protocol: LEB128 varints,
// length-prefixed strings and little-endian fixed-width values.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

namespace clickConnect {

/// Appends protocol primitives to a byte string.
class WireWriter {
  public:
    explicit WireWriter(std::string& out) : out_(out) {}

    void VarUInt(std::uint64_t v) {
        while (v >= 0x80) {
            out_.push_back(static_cast<char>((v & 0x7f) | 0x80));
            v >>= 7;
        }
        out_.push_back(static_cast<char>(v));
    }

    void String(std::string_view s) {
        VarUInt(s.size());
        out_.append(s);
    }

    template <class T>
    requires std::is_arithmetic_v<T>
    void Fixed(T v) {
        // The protocol is little-endian, as is every host we build for.
        static_assert(std::endian::native == std::endian::little);
        char bytes[sizeof(T)];
        std::memcpy(bytes, &v, sizeof(T));
        out_.append(bytes, sizeof(T));
    }

    void Raw(const void* data, std::size_t n) { out_.append(static_cast<const char*>(data), n); }

  private:
    std::string& out_;
};

/// Reads protocol primitives from a buffer that may hold only part of a packet.
/// Every read returns false when the buffer ends first (or a varint is malformed,
/// which `malformed()` then reports); the caller waits for more bytes and starts
/// the packet again.
class WireReader {
  public:
    WireReader(const char* data, std::size_t size) : data_(data), size_(size) {}
    explicit WireReader(std::string_view s) : WireReader(s.data(), s.size()) {}

    bool VarUInt(std::uint64_t& v) {
        v = 0;
        for (int shift = 0; shift < 64; shift += 7) {
            if (pos_ >= size_) {
                return false;
            }
            auto byte = static_cast<std::uint8_t>(data_[pos_++]);
            v |= static_cast<std::uint64_t>(byte & 0x7f) << shift;
            if ((byte & 0x80) == 0) {
                return true;
            }
        }
        malformed_ = true;
        return false;
    }

    bool String(std::string& s) {
        std::uint64_t n = 0;
        if (!VarUInt(n)) {
            return false;
        }
        if (n > kMaxString) {
            malformed_ = true;
            return false;
        }
        if (size_ - pos_ < n) {
            return false;
        }
        s.assign(data_ + pos_, n);
        pos_ += n;
        return true;
    }

    template <class T>
    requires std::is_arithmetic_v<T>
    bool Fixed(T& v) {
        if (size_ - pos_ < sizeof(T)) {
            return false;
        }
        std::memcpy(&v, data_ + pos_, sizeof(T));
        pos_ += sizeof(T);
        return true;
    }

    bool Skip(std::uint64_t n) {
        if (size_ - pos_ < n) {
            return false;
        }
        pos_ += n;
        return true;
    }

    std::size_t position() const { return pos_; }
    std::size_t remaining() const { return size_ - pos_; }
    bool malformed() const { return malformed_; }

    /// Longest string accepted from the server; anything longer means we lost sync.
    static constexpr std::uint64_t kMaxString = 64u << 20;

  private:
    const char* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
    bool malformed_ = false;
};

}  // namespace clickConnect
