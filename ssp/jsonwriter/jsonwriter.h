#pragma once
// Compact JSON output with the service's rules:
//  - strings: \" \\ \n \r \t as short escapes, other control characters as \u00XX,
//    "<" ">" "&" as \u003c \u003e \u0026 (safe inside HTML), U+2028 and U+2029 as
//    \u2028 \u2029 (safe inside JavaScript), and every byte that is not part of valid
//    UTF-8 as \ufffd;
//  - doubles: shortest digits that read back as the same value, plain when zero or
//    when the magnitude is in [1e-6, 1e21), exponent form otherwise (1e-7, 1.5e+21).

#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace jsonwriter {

/// Appends the escaped contents of `s`, without quotes.
void AppendEscaped(std::string& out, std::string_view s);

/// Appends `s` as a quoted, escaped JSON string.
void AppendString(std::string& out, std::string_view s);

void AppendInt(std::string& out, std::int64_t v);
void AppendUint(std::string& out, std::uint64_t v);

/// Appends `v` by the number rule above. JSON has no form for NaN or the
/// infinities: they are written as null and the function returns false.
bool AppendDouble(std::string& out, double v);

/// Output for serialisers that build a whole document on a hot path: appends are
/// inline and only the rare growth is a call. The text is complete once writing
/// is done; take it with Take().
class Buffer {
  public:
    explicit Buffer(std::size_t capacity = 4096);

    void push_back(char c) {
        Ensure(1);
        *p_++ = c;
    }
    void append(const char* s, std::size_t n) {
        Ensure(n);
        std::memcpy(p_, s, n);
        p_ += n;
    }

    /// Room for `n` more bytes; write them from the returned pointer, then Commit.
    char* Reserve(std::size_t n) {
        Ensure(n);
        return p_;
    }
    /// Marks the bytes up to `end` (within the last Reserve) as written.
    void Commit(char* end) { p_ = end; }

    std::string_view View() const { return {buf_.get(), Size()}; }
    std::size_t Size() const { return static_cast<std::size_t>(p_ - buf_.get()); }

    /// The text written so far; the buffer is empty afterwards.
    std::string Take();

  private:
    void Ensure(std::size_t n) {
        if (static_cast<std::size_t>(end_ - p_) < n) {
            Grow(n);
        }
    }
    void Grow(std::size_t n);

    // Not zero-filled: only the text, [buf_, p_), is ever read.
    std::unique_ptr<char[]> buf_;
    char* p_;
    char* end_;
};

namespace detail {
// Byte classes inside strings: 0 = copied as it is, 1 = looked at closer.
extern const std::array<unsigned char, 256> kClass;
void EscapeTo(std::string& out, std::string_view s);
void EscapeTo(Buffer& out, std::string_view s);
// Writes `v` by the number rule into `buf` (at least 32 bytes); returns the end.
// NaN and the infinities give "null" and clear `ok`.
char* FormatDouble(char* buf, double v, bool& ok);
}  // namespace detail

/// Streaming writer that places the commas and colons. Calls must form one valid
/// JSON value (a value after every Key, Begin/End in pairs); the writer does not
/// check that, it only keeps the separators right. `Sink` is std::string (the
/// text is appended as it is written) or Buffer.
template <class Sink>
class BasicWriter {
  public:
    explicit BasicWriter(Sink& out) : out_(out) {}

    void BeginObject() { Open('{'); }
    void EndObject() { Close('}'); }
    void BeginArray() { Open('['); }
    void EndArray() { Close(']'); }

    /// An object member's key; the next call writes its value.
    void Key(std::string_view key);

    /// A key the caller knows needs no escaping (a constant of plain ASCII, say):
    /// copied without the escaping scan, for hot paths with fixed keys.
    void PlainKey(std::string_view key);

    void String(std::string_view s);
    void Int(std::int64_t v) { Integer(v); }
    void Uint(std::uint64_t v) { Integer(v); }
    void Double(double v);
    void Bool(bool v) { Token(v ? std::string_view("true") : std::string_view("false")); }
    void Null() { Token("null"); }
    /// A value that is already JSON text, written as it is.
    void Raw(std::string_view json) { Token(json); }

    /// False once a value had no JSON form (a NaN or infinite double, written as null).
    bool Ok() const { return ok_; }

    Sink& Out() { return out_; }

  private:
    template <class T>
    void Integer(T v);

    void Separate() {
        if (need_comma_) {
            out_.push_back(',');
        }
    }
    void Open(char c) {
        Separate();
        out_.push_back(c);
        need_comma_ = false;
    }
    void Close(char c) {
        out_.push_back(c);
        need_comma_ = true;
    }
    void Token(std::string_view t) {
        Separate();
        out_.append(t.data(), t.size());
        need_comma_ = true;
    }

    Sink& out_;
    bool need_comma_ = false;
    bool ok_ = true;
};

using Writer = BasicWriter<std::string>;
using BufferWriter = BasicWriter<Buffer>;

// The hot calls write the separator and the token in one go: straight into the
// Buffer's free space, or through one append of a small local copy for a string
// (most keys and values are short, and one append is cheaper than several).

namespace detail {

template <class Sink, class Fill>
inline void Put(Sink& out, std::size_t max, Fill fill) {
    if constexpr (std::is_same_v<Sink, Buffer>) {
        out.Commit(fill(out.Reserve(max)));
    } else {
        char local[160];
        if (max <= sizeof local) {
            out.append(local, static_cast<std::size_t>(fill(local) - local));
        } else {
            // Long text: write in place past the end, then cut to what was written.
            const std::size_t old = out.size();
            out.resize(old + max);
            out.resize(static_cast<std::size_t>(fill(out.data() + old) - out.data()));
        }
    }
}

inline bool IsPlain(std::string_view s) {
    for (unsigned char c : s) {
        if (kClass[c] != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace detail

template <class Sink>
inline void BasicWriter<Sink>::Key(std::string_view key) {
    if (detail::IsPlain(key)) {
        PlainKey(key);
        return;
    }
    Separate();
    out_.push_back('"');
    detail::EscapeTo(out_, key);
    out_.append("\":", 2);
    need_comma_ = false;
}

template <class Sink>
inline void BasicWriter<Sink>::PlainKey(std::string_view key) {
    const bool comma = need_comma_;
    detail::Put(out_, key.size() + 4, [&](char* p) {
        *p = ',';
        p += comma;
        *p++ = '"';
        std::memcpy(p, key.data(), key.size());
        p += key.size();
        *p++ = '"';
        *p++ = ':';
        return p;
    });
    need_comma_ = false;
}

template <class Sink>
inline void BasicWriter<Sink>::String(std::string_view s) {
    if (!detail::IsPlain(s)) {
        Separate();
        out_.push_back('"');
        detail::EscapeTo(out_, s);
        out_.push_back('"');
        need_comma_ = true;
        return;
    }
    const bool comma = need_comma_;
    detail::Put(out_, s.size() + 3, [&](char* p) {
        *p = ',';
        p += comma;
        *p++ = '"';
        std::memcpy(p, s.data(), s.size());
        p += s.size();
        *p++ = '"';
        return p;
    });
    need_comma_ = true;
}

template <class Sink>
template <class T>
inline void BasicWriter<Sink>::Integer(T v) {
    const bool comma = need_comma_;
    detail::Put(out_, 24, [&](char* p) {
        *p = ',';
        p += comma;
        return std::to_chars(p, p + 21, v).ptr;
    });
    need_comma_ = true;
}

template <class Sink>
inline void BasicWriter<Sink>::Double(double v) {
    const bool comma = need_comma_;
    bool ok = true;
    detail::Put(out_, 48, [&](char* p) {
        *p = ',';
        p += comma;
        return detail::FormatDouble(p, v, ok);
    });
    if (!ok) {
        ok_ = false;
    }
    need_comma_ = true;
}

}  // namespace jsonwriter
