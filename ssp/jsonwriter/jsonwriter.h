#pragma once
// Compact JSON output with the service's rules:
//  - strings: \" \\ \n \r \t as short escapes, other control characters as \u00XX,
//    "<" ">" "&" as \u003c \u003e \u0026 (safe inside HTML), U+2028 and U+2029 as
//    \u2028 \u2029 (safe inside JavaScript), and every byte that is not part of valid
//    UTF-8 as \ufffd;
//  - doubles: shortest digits that read back as the same value, plain when zero or
//    when the magnitude is in [1e-6, 1e21), exponent form otherwise (1e-7, 1.5e+21).

#include <cstdint>
#include <string>
#include <string_view>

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

/// Streaming writer that places the commas and colons. Calls must form one valid
/// JSON value (a value after every Key, Begin/End in pairs); the writer does not
/// check that, it only keeps the separators right.
class Writer {
  public:
    explicit Writer(std::string& out) : out_(out) {}

    void BeginObject() {
        Separate();
        out_.push_back('{');
        need_comma_ = false;
    }
    void EndObject() {
        out_.push_back('}');
        need_comma_ = true;
    }
    void BeginArray() {
        Separate();
        out_.push_back('[');
        need_comma_ = false;
    }
    void EndArray() {
        out_.push_back(']');
        need_comma_ = true;
    }

    /// An object member's key; the next call writes its value.
    void Key(std::string_view key) {
        Separate();
        AppendString(out_, key);
        out_.push_back(':');
        need_comma_ = false;
    }

    /// A key the caller knows needs no escaping (a constant of plain ASCII, say):
    /// copied without the escaping scan, for hot paths with fixed keys.
    void PlainKey(std::string_view key) {
        Separate();
        out_.push_back('"');
        out_.append(key);
        out_.append("\":", 2);
        need_comma_ = false;
    }

    void String(std::string_view s) {
        Separate();
        AppendString(out_, s);
        need_comma_ = true;
    }
    void Int(std::int64_t v) {
        Separate();
        AppendInt(out_, v);
        need_comma_ = true;
    }
    void Uint(std::uint64_t v) {
        Separate();
        AppendUint(out_, v);
        need_comma_ = true;
    }
    void Double(double v) {
        Separate();
        if (!AppendDouble(out_, v)) {
            ok_ = false;
        }
        need_comma_ = true;
    }
    void Bool(bool v) {
        Separate();
        out_ += v ? "true" : "false";
        need_comma_ = true;
    }
    void Null() {
        Separate();
        out_ += "null";
        need_comma_ = true;
    }
    /// A value that is already JSON text, written as it is.
    void Raw(std::string_view json) {
        Separate();
        out_ += json;
        need_comma_ = true;
    }

    /// False once a value had no JSON form (a NaN or infinite double, written as null).
    bool Ok() const { return ok_; }

    std::string& Out() { return out_; }

  private:
    void Separate() {
        if (need_comma_) {
            out_.push_back(',');
        }
    }

    std::string& out_;
    bool need_comma_ = false;
    bool ok_ = true;
};

}  // namespace jsonwriter
