/*
 * Decodes a JSON body into a CustomRequest straight from parser events, without building a
 * document tree. DecodeRequest drives a Boost.JSON parser that calls Handler for each key, value
 * and bracket; Handler keeps a stack of frames pointing into the request and uses the schema's
 * descriptors to find and fill fields. Values of unknown keys are passed over, and raw fields are
 * written out again as JSON text; one nesting counter tells where either ends. The first value
 * that does not fit its field stops the parse, and whatever was stored before it stays in the
 * caller's request.
 */
#include "ssp/customapi/decode.h"

#include <boost/json/basic_parser_impl.hpp>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "ssp/customapi/decode_schema.h"
#include "ssp/jsonwriter/jsonwriter.h"
#include "ssp/jsonwriter/utf8.h"

namespace customapi {

namespace {

using boost::system::error_code;
using schema::FieldDesc;
using schema::Kind;
using schema::RecordDesc;

class DecodeErrorCategoryImpl final : public boost::system::error_category {
  public:
    const char* name() const noexcept override { return "customapi.decode"; }
    std::string message(int ev) const override {
        switch (static_cast<DecodeError>(ev)) {
            case DecodeError::kEmptyBody:
                return "empty body";
            case DecodeError::kWrongType:
                return "value of the wrong type";
            case DecodeError::kOutOfRange:
                return "number out of range";
        }
        // Reached for a number outside the enumerators, since an error_code can carry any int.
        return "decode error";
    }
};

// Ignores the locale and leaves bytes above ASCII alone, so the pieces of a multi-byte character
// are never altered.
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// Key equality without regard to case. Besides ASCII, the long s (U+017F) and the
// Kelvin sign (U+212A) fold to s and k, as Unicode simple case folding has it.
bool EqualFold(std::string_view key, std::string_view name) {
    // Walks the key in bytes while the loop walks the name, as the two may differ in length: a key
    // spelled with the Kelvin sign and "ey" has 5 bytes and still equals the 3-byte "key". For
    // that reason the sizes cannot be compared up front.
    std::size_t i = 0;
    for (char n : name) {
        if (i >= key.size()) {
            return false;
        }
        const char ln = AsciiLower(n);
        if (AsciiLower(key[i]) == ln) {
            ++i;
        } else if (ln == 's' && key.compare(i, 2, "\xC5\xBF") == 0) {
            i += 2;
        } else if (ln == 'k' && key.compare(i, 3, "\xE2\x84\xAA") == 0) {
            i += 3;
        } else {
            return false;
        }
    }
    // Bytes left over in the key mean it is longer than the name, as "ids" is against "id".
    return i == key.size();
}

const FieldDesc* FindField(const RecordDesc& desc, std::string_view key) {
    const FieldDesc* end = desc.fields + desc.count;
    for (const FieldDesc* f = desc.fields; f != end; ++f) {
        // An exact match anywhere in the table wins over a case-insensitive one, so this pass has
        // to finish before the folding pass starts. In the second pass the earliest matching field
        // is taken.
        if (f->key.size() == key.size() && std::memcmp(f->key.data(), key.data(), key.size()) == 0) {
            return f;
        }
    }
    for (const FieldDesc* f = desc.fields; f != end; ++f) {
        if (EqualFold(key, f->key)) {
            return f;
        }
    }
    return nullptr;
}

// Copies `s`, putting U+FFFD in place of every byte that is not part of valid UTF-8.
void AssignText(std::string& dst, std::string_view s) {
    // Read as unsigned, because with a signed char the bytes from 0x80 up would be negative and
    // pass the ASCII test below.
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t i = 0;
    while (i < s.size() && p[i] < 0x80) {
        ++i;
    }
    // Text that is ASCII throughout, the plain case, is copied in one go.
    if (i == s.size()) {
        dst.assign(s);
        return;
    }
    dst.assign(s.data(), i);
    while (i < s.size()) {
        if (p[i] < 0x80) {
            dst.push_back(static_cast<char>(p[i]));
            ++i;
            continue;
        }
        const std::size_t len = jsonwriter::ValidSequenceLength(p + i, s.size() - i);
        if (len == 0) {
            // One replacement for one byte, then the scan resumes at the next byte. "a", 0xFF, "b"
            // becomes "a", U+FFFD, "b", which grows the text from 3 to 5 bytes.
            dst += "\xEF\xBF\xBD";
            ++i;
        } else {
            dst.append(s.data() + i, len);
            i += len;
        }
    }
}

// One open object or array that maps onto the request.
struct Frame {
    const RecordDesc* desc;  // an object: its record type; an array: the element type
    // Borrowed from the request. A record inside a list keeps its address while its frame is open,
    // because the list gets its next element after that frame is popped.
    void* target;            // the record, or the list field
    Kind list_kind;          // an array: the kind of the list field
    bool is_list;
    // Set by on_key before each value. When the key names no field this is null, but skip_ is then
    // set, so the code that stores values never sees the null.
    const FieldDesc* pending;     // an object: the field whose value comes next
    const FieldDesc* list_field;  // an array: the field holding the list
};

// Receives the parser's events in document order and works in one of two modes. While storing, the
// top frame says where the next value goes; while passing, the value belongs to an unknown key or
// a raw field, and the stack stays untouched until that value ends. Each event therefore has to
// test Passing() before it looks at the stack.
class Handler {
  public:
    // The parser reads these four limits from its handler; the largest size_t amounts to no limit.
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    explicit Handler(CustomRequest& out) : out_(out) { stack_.reserve(8); }

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }

    bool on_object_begin(error_code& ec) {
        if (Passing()) {
            ++depth_;
            if (raw_) {
                raw_->BeginObject();
            }
            return true;
        }
        // The stack is empty outside the top-level object, so this is the body itself and its
        // frame points at the whole request.
        if (stack_.empty()) {
            if (started_) {
                return Fail(ec, DecodeError::kWrongType);
            }
            started_ = true;
            Push(Frame{&schema::kCustomRequestDesc, &out_, Kind::kObject, false, nullptr, nullptr});
            return true;
        }
        Frame& top = stack_.back();
        if (top.is_list) {
            if (top.list_kind != Kind::kObjectList && top.list_kind != Kind::kNullableObjectList) {
                return Fail(ec, DecodeError::kWrongType);
            }
            // The new frame takes the list's element type as its record type, and enter supplies
            // the record that the coming keys fill.
            Push(Frame{top.desc, top.list_field->enter(top.target), Kind::kObject, false, nullptr, nullptr});
            return true;
        }
        const FieldDesc* f = top.pending;
        void* field = f->access(top.target);
        if (f->kind == Kind::kRaw) {
            StartRaw(field);
            raw_->BeginObject();
            // StartRaw has set the depth to 0, and this counts the bracket just written. The
            // matching end event brings it back to 0 and closes the raw value.
            depth_ = 1;
            return true;
        }
        if (f->kind != Kind::kObject) {
            return Fail(ec, DecodeError::kWrongType);
        }
        Push(Frame{f->sub, f->enter(field), Kind::kObject, false, nullptr, nullptr});
        return true;
    }

    bool on_object_end(std::size_t, error_code&) {
        if (Passing()) {
            if (raw_) {
                raw_->EndObject();
            }
            // Must come after the writer's EndObject, since at depth 0 it destroys the writer.
            EndNested();
            return true;
        }
        stack_.pop_back();
        return true;
    }

    bool on_array_begin(error_code& ec) {
        if (Passing()) {
            ++depth_;
            if (raw_) {
                raw_->BeginArray();
            }
            return true;
        }
        // An array is accepted just as the value of a key: neither the body nor a list element may
        // be one.
        if (stack_.empty() || stack_.back().is_list) {
            return Fail(ec, DecodeError::kWrongType);
        }
        Frame& top = stack_.back();
        const FieldDesc* f = top.pending;
        void* field = f->access(top.target);
        switch (f->kind) {
            case Kind::kRaw:
                StartRaw(field);
                raw_->BeginArray();
                depth_ = 1;
                return true;
            case Kind::kStringList:
                // Lists are emptied when their array opens, so a repeated key replaces instead of
                // appending: [1,2] followed by [3] under the same key leaves [3]. The other list
                // kinds below follow the same rule.
                static_cast<std::vector<std::string>*>(field)->clear();
                break;
            case Kind::kIntList:
                static_cast<std::vector<std::int64_t>*>(field)->clear();
                break;
            case Kind::kObjectList:
            case Kind::kNullableObjectList:
                f->clear(field);
                break;
            default:
                return Fail(ec, DecodeError::kWrongType);
        }
        // Here desc describes the elements, while the last member keeps the list's own field,
        // whose enter and append_null are needed for each element.
        Push(Frame{f->sub, field, f->kind, true, nullptr, f});
        return true;
    }

    bool on_array_end(std::size_t, error_code&) {
        if (Passing()) {
            if (raw_) {
                raw_->EndArray();
            }
            EndNested();
            return true;
        }
        stack_.pop_back();
        return true;
    }

    bool on_key_part(boost::json::string_view s, std::size_t, error_code&) {
        // Copied, because the parser's view is good for the duration of this call.
        part_.append(s.data(), s.size());
        return true;
    }

    bool on_key(boost::json::string_view s, std::size_t, error_code&) {
        std::string_view key = Whole(s);
        if (Passing()) {
            if (raw_) {
                raw_->Key(key);
            }
            // The key may be a view into part_, so the buffer is cleared after the key's last use,
            // here and in the value events below.
            part_.clear();
            return true;
        }
        Frame& top = stack_.back();
        top.pending = FindField(*top.desc, key);
        part_.clear();
        if (top.pending == nullptr) {
            skip_ = true;  // the key names no field: pass over its value
            // The value is the next event. A scalar ends the skip at once, while for {"y":[1]} the
            // depth goes 1, 2, 1, 0 and the skip ends with the outer bracket.
            depth_ = 0;
        }
        return true;
    }

    bool on_string_part(boost::json::string_view s, std::size_t, error_code&) {
        part_.append(s.data(), s.size());
        return true;
    }

    bool on_string(boost::json::string_view s, std::size_t, error_code& ec) {
        std::string_view text = Whole(s);
        bool ok = true;
        if (Passing()) {
            if (raw_) {
                raw_->String(text);
            }
            EndScalar();
        } else {
            ok = StoreString(text, ec);
        }
        part_.clear();
        return ok;
    }

    bool on_number_part(boost::json::string_view s, error_code&) {
        part_.append(s.data(), s.size());
        return true;
    }

    bool on_int64(std::int64_t v, boost::json::string_view s, error_code& ec) {
        std::string_view text = Whole(s);
        bool ok = StoreNumber(text, &v, nullptr, ec);
        part_.clear();
        return ok;
    }

    // The parser reports an integer this way when it is above the int64 range, such as
    // 9223372036854775808. Passing neither pointer tells StoreNumber so; a double field can still
    // take the value from its text.
    bool on_uint64(std::uint64_t, boost::json::string_view s, error_code& ec) {
        std::string_view text = Whole(s);
        bool ok = StoreNumber(text, nullptr, nullptr, ec);
        part_.clear();
        return ok;
    }

    bool on_double(double d, boost::json::string_view s, error_code& ec) {
        std::string_view text = Whole(s);
        bool ok = StoreNumber(text, nullptr, &d, ec);
        part_.clear();
        return ok;
    }

    bool on_bool(bool b, error_code& ec) {
        if (Passing()) {
            if (raw_) {
                raw_->Bool(b);
            }
            EndScalar();
            return true;
        }
        if (stack_.empty()) {
            return Fail(ec, DecodeError::kWrongType);
        }
        // No field kind stores a bool, so outside skipped values it is accepted for raw fields
        // alone.
        if (Frame& top = stack_.back(); !top.is_list && top.pending->kind == Kind::kRaw) {
            StartRaw(top.pending->access(top.target));
            raw_->Bool(b);
            // The depth is still 0 after StartRaw, so this closes the raw value that the lines
            // above opened and filled.
            EndScalar();
            return true;
        }
        return Fail(ec, DecodeError::kWrongType);
    }

    bool on_null(error_code&) {
        if (Passing()) {
            if (raw_) {
                raw_->Null();
            }
            EndScalar();
            return true;
        }
        if (stack_.empty()) {
            started_ = true;  // a body of null leaves the request as it is
            return true;
        }
        Frame& top = stack_.back();
        if (top.is_list) {
            // An element: the empty value of its type, or a null asset entry.
            switch (top.list_kind) {
                case Kind::kStringList:
                    static_cast<std::vector<std::string>*>(top.target)->emplace_back();
                    break;
                case Kind::kIntList:
                    static_cast<std::vector<std::int64_t>*>(top.target)->push_back(0);
                    break;
                case Kind::kObjectList:
                    // The returned record is not needed: a null has no members to fill, so no
                    // frame is pushed for it.
                    top.list_field->enter(top.target);
                    break;
                default:
                    top.list_field->append_null(top.target);
                    break;
            }
            return true;
        }
        const FieldDesc* f = top.pending;
        void* field = f->access(top.target);
        switch (f->kind) {
            case Kind::kOptInt:
                static_cast<std::optional<std::int64_t>*>(field)->reset();
                break;
            case Kind::kRaw:
                // Written directly, as a one-word value needs no writer. It replaces the text of
                // an earlier value under the same key.
                static_cast<RawJson*>(field)->json = "null";
                break;
            case Kind::kStringList:
                static_cast<std::vector<std::string>*>(field)->clear();
                break;
            case Kind::kIntList:
                static_cast<std::vector<std::int64_t>*>(field)->clear();
                break;
            case Kind::kObject:
            case Kind::kObjectList:
            case Kind::kNullableObjectList:
                f->clear(field);
                break;
            default:
                break;  // text and numbers keep their value
        }
        return true;
    }

    bool on_comment_part(boost::json::string_view, error_code&) { return true; }
    bool on_comment(boost::json::string_view, error_code&) { return true; }

  private:
    // Setting the code and returning false go together: the false stops the parser, and the code
    // is what DecodeRequest returns.
    bool Fail(error_code& ec, DecodeError e) {
        ec = make_error_code(e);
        return false;
    }

    // Growth may move the frames, so a reference to the top frame must not be used after this
    // call.
    void Push(const Frame& f) { stack_.push_back(f); }

    // Inside a value that is skipped or kept raw.
    bool Passing() const { return skip_ || raw_.has_value(); }

    std::string_view Whole(boost::json::string_view s) {
        // A value that came in one piece is used where it lies, without a copy. Otherwise the last
        // piece joins the earlier ones, and the view returned holds until part_ changes.
        if (part_.empty()) {
            return {s.data(), s.size()};
        }
        part_.append(s.data(), s.size());
        return part_;
    }

    void StartRaw(void* field) {
        auto* raw = static_cast<RawJson*>(field);
        // Clearing first makes a repeated key replace the earlier text. The writer then appends to
        // the field's own string, so nothing has to be copied out when it is reset.
        raw->json.clear();
        raw_.emplace(raw->json);
        depth_ = 0;
    }

    // A scalar inside a skipped or raw value; at depth 0 it was the whole value.
    void EndScalar() {
        if (depth_ == 0) {
            skip_ = false;
            raw_.reset();
        }
    }

    void EndNested() {
        // Brackets inside the value bring the depth back to 1 or more; the one that closes the
        // value itself brings it to 0 and returns the handler to storing.
        if (--depth_ == 0) {
            skip_ = false;
            raw_.reset();
        }
    }

    bool StoreString(std::string_view text, error_code& ec) {
        if (stack_.empty()) {
            return Fail(ec, DecodeError::kWrongType);
        }
        Frame& top = stack_.back();
        if (top.is_list) {
            if (top.list_kind != Kind::kStringList) {
                return Fail(ec, DecodeError::kWrongType);
            }
            // The new element is filled in place, so even an empty string adds an entry.
            AssignText(static_cast<std::vector<std::string>*>(top.target)->emplace_back(), text);
            return true;
        }
        void* field = top.pending->access(top.target);
        switch (top.pending->kind) {
            case Kind::kString:
                AssignText(*static_cast<std::string*>(field), text);
                return true;
            case Kind::kRaw:
                StartRaw(field);
                raw_->String(text);
                EndScalar();
                return true;
            default:
                // A quoted number such as "5" ends here for a numeric field: text is not
                // converted.
                return Fail(ec, DecodeError::kWrongType);
        }
    }

    // `as_int` is set when the number is an integer that fits int64, `as_double`
    // when the parser read it as a double (a fraction, an exponent or too long).
    bool StoreNumber(std::string_view text, const std::int64_t* as_int, const double* as_double,
                     error_code& ec) {
        if (Passing()) {
            if (raw_) {
                // The number's own spelling is handed on, so digits are not lost to a conversion.
                raw_->Raw(text);
            }
            EndScalar();
            return true;
        }
        if (stack_.empty()) {
            return Fail(ec, DecodeError::kWrongType);
        }
        Frame& top = stack_.back();
        Kind kind;
        void* field;
        if (top.is_list) {
            if (top.list_kind != Kind::kIntList) {
                return Fail(ec, DecodeError::kWrongType);
            }
            if (as_int == nullptr) {
                return Fail(ec, as_double ? DecodeError::kWrongType : DecodeError::kOutOfRange);
            }
            static_cast<std::vector<std::int64_t>*>(top.target)->push_back(*as_int);
            return true;
        }
        kind = top.pending->kind;
        field = top.pending->access(top.target);
        switch (kind) {
            case Kind::kInt:
            case Kind::kOptInt:
            case Kind::kInt8:
                // Null for an integer above int64 as well as for whatever the parser read as a
                // double.
                if (as_int == nullptr) {
                    // Integers take neither fractions nor exponents; a plain number
                    // beyond 64 bits is out of range.
                    const bool plain = text.find_first_of(".eE") == std::string_view::npos;
                    // 5.0 and 1e3 are of the wrong type although their values are whole, while
                    // 99999999999999999999 is out of range.
                    return Fail(ec, plain ? DecodeError::kOutOfRange : DecodeError::kWrongType);
                }
                if (kind == Kind::kInt) {
                    *static_cast<std::int64_t*>(field) = *as_int;
                } else if (kind == Kind::kOptInt) {
                    *static_cast<std::optional<std::int64_t>*>(field) = *as_int;
                } else {
                    // Checked before narrowing, which would otherwise turn 200 into -56. 127 is
                    // stored and 128 refused.
                    if (*as_int < std::numeric_limits<std::int8_t>::min() ||
                        *as_int > std::numeric_limits<std::int8_t>::max()) {
                        return Fail(ec, DecodeError::kOutOfRange);
                    }
                    *static_cast<std::int8_t*>(field) = static_cast<std::int8_t>(*as_int);
                }
                return true;
            case Kind::kDouble:
                // Integers are welcome here too, since the conversion starts from the text and not
                // from the parser's value.
                return StoreDouble(text, as_double, *static_cast<double*>(field), ec);
            case Kind::kRaw:
                StartRaw(field);
                raw_->Raw(text);
                EndScalar();
                return true;
            default:
                return Fail(ec, DecodeError::kWrongType);
        }
    }

    // The text is converted again with correct rounding: the streaming parser's
    // own conversion may be one unit off in the last place.
    bool StoreDouble(std::string_view text, const double* parsed, double& dst, error_code& ec) {
        double v = 0;
        // Does not depend on the locale. When the number is out of range it reports the same error
        // for both ends and leaves v alone, so the parser's own reading has to tell them apart:
        // 1e-400 reads as about 0 and is stored, 1e400 is refused.
        auto res = std::from_chars(text.data(), text.data() + text.size(), v);
        if (res.ec == std::errc::result_out_of_range) {
            // Too small to represent reads as zero; too large is out of range.
            if (parsed != nullptr && std::isfinite(*parsed) && std::fabs(*parsed) < 1) {
                dst = *parsed;
                return true;
            }
            return Fail(ec, DecodeError::kOutOfRange);
        }
        if (res.ec != std::errc() || !std::isfinite(v)) {
            return Fail(ec, DecodeError::kOutOfRange);
        }
        // Written after the checks, so a refused number leaves the field as it was.
        dst = v;
        return true;
    }

    // Held by reference, so the request must outlive the parser that owns this handler.
    CustomRequest& out_;
    std::vector<Frame> stack_;
    std::string part_;  // a key, string or number delivered in pieces
    // Engaged while a raw field's value is being written. It and skip_ are not set together, since
    // both start from storing mode.
    std::optional<jsonwriter::Writer> raw_;
    bool skip_ = false;
    bool started_ = false;
    int depth_ = 0;  // nesting inside a skipped or raw value
};

boost::json::parse_options Options() {
    boost::json::parse_options opt;
    opt.allow_invalid_utf8 = true;  // kept as U+FFFD, not refused
    // Deeper nesting is refused by the parser itself, inside skipped and raw values as well.
    opt.max_depth = 10000;
    return opt;
}

}  // namespace

const boost::system::error_category& DecodeErrorCategory() {
    // One shared instance, because error codes compare their categories by address.
    static const DecodeErrorCategoryImpl category;
    return category;
}

error_code DecodeRequest(std::string_view body, CustomRequest& out) {
    // Only whitespace is no value at all.
    if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) {
        // Returned before the parser exists, so the request is untouched.
        return make_error_code(DecodeError::kEmptyBody);
    }
    static const boost::json::parse_options options = Options();
    boost::json::basic_parser<Handler> parser(options, out);
    error_code ec;
    // The false says that no more input follows, so a body that breaks off inside a value is an
    // error and not a pause.
    parser.write_some(false, body.data(), body.size(), ec);
    return ec;
}

boost::system::result<CustomRequest> DecodeRequest(std::string_view body) {
    CustomRequest req;
    // A partly filled request is dropped here, unlike in the overload above, where the caller
    // keeps it.
    if (auto ec = DecodeRequest(body, req)) {
        return ec;
    }
    return req;
}

}  // namespace customapi
