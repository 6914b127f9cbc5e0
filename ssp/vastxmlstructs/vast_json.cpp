/*
 * Writes and reads the JSON form of VastTypes by running two visitors over the same record
 * descriptions. On the way out, WriteValue opens an object and lets FieldWriter emit its fields,
 * recursing through Child for records, optionals and lists. On the way in, ReadObject goes through
 * the members of the JSON object and runs Describe over the record for each one, with a
 * FieldReader looking for the field of that name. The first fault travels back up and ends the
 * read.
 */
#include "ssp/vastxmlstructs/vast_json.h"

#include <boost/json/parse.hpp>
#include <vector>

#include "ssp/jsonwriter/jsonwriter.h"
#include "ssp/textfmt/ascii.h"
#include "ssp/vastxmlstructs/vast_describe.h"

namespace vastxmlstructs {
namespace {

namespace json = boost::json;
using textfmt::EqualsIgnoringAsciiCase;

// ---- Writing --------------------------------------------------------------------------------

template <class R>
void WriteValue(jsonwriter::Writer& w, const R& record);
// The overloads are declared ahead because FieldWriter::Child calls them before their bodies
// appear. For an optional or a vector the more specialised overload wins over the plain record
// one.
template <class R>
void WriteValue(jsonwriter::Writer& w, const std::optional<R>& record);
template <class R>
void WriteValue(jsonwriter::Writer& w, const std::vector<R>& records);

struct FieldWriter {
    jsonwriter::Writer& w;

    // XML names and `When` are ignored, so a text that XML would leave out is still stored, as an
    // empty string.
    void Attr(std::string_view field, std::string_view, const std::string& value, When) { Str(field, value); }
    void Xsi(std::string_view field, const std::string& value) { Str(field, value); }
    void Text(std::string_view field, const std::string& value) { Str(field, value); }
    void Cdata(std::string_view field, const std::string& value) { Str(field, value); }
    void TextElem(std::string_view field, const std::string& value, When) { Str(field, value); }
    template <class C>
    void Child(std::string_view field, Path, const C& child) {
        w.Key(field);
        WriteValue(w, child);
    }
    void JsonOnlyText(std::string_view field, const std::string& value) {
        if (!value.empty()) {
            Str(field, value);
        }
    }

  private:
    void Str(std::string_view field, const std::string& value) {
        w.Key(field);
        w.String(value);
    }
};

template <class R>
void WriteValue(jsonwriter::Writer& w, const R& record) {
    w.BeginObject();
    FieldWriter fields{w};
    Describe(fields, record);
    // Runs after Describe, which puts this member last in the object.
    if constexpr (HasKept<R>) {
        if (record.Kept) {
            w.Key(kKeptField);
            WriteValue(w, *record.Kept);
        }
    }
    w.EndObject();
}

template <class R>
void WriteValue(jsonwriter::Writer& w, const std::optional<R>& record) {
    if (record) {
        WriteValue(w, *record);
    } else {
        w.Null();
    }
}

template <class R>
void WriteValue(jsonwriter::Writer& w, const std::vector<R>& records) {
    w.BeginArray();
    for (const R& r : records) {
        WriteValue(w, r);
    }
    w.EndArray();
}

// ---- Reading --------------------------------------------------------------------------------

using Fault = boost::system::error_code;

template <class R>
Fault ReadObject(const json::object& object, R& record);

// Being no template, this overload is preferred to the generic record one when the field is a
// string.
Fault ReadValue(const json::value& v, std::string& out) {
    if (v.is_string()) {
        const json::string& s = v.get_string();
        out.assign(s.data(), s.size());
        return {};
    }
    if (v.is_null()) {
        return {};
    }
    return json::error::not_string;
}

template <class R>
Fault ReadValue(const json::value& v, R& record) {
    if (v.is_object()) {
        return ReadObject(v.get_object(), record);
    }
    if (v.is_null()) {
        return {};
    }
    return json::error::not_object;
}

template <class R>
Fault ReadValue(const json::value& v, std::optional<R>& record) {
    if (v.is_null()) {
        record.reset();
        return {};
    }
    if (!v.is_object()) {
        return json::error::not_object;
    }
    // A record already there is kept and read into, so members absent from the object retain their
    // earlier values.
    if (!record) {
        record.emplace();
    }
    return ReadObject(v.get_object(), *record);
}

template <class R>
Fault ReadValue(const json::value& v, std::vector<R>& records) {
    // Cleared before the type check, so a value that is no array also leaves the list empty.
    records.clear();
    if (v.is_null()) {
        return {};
    }
    if (!v.is_array()) {
        return json::error::not_array;
    }
    for (const json::value& item : v.get_array()) {
        // The element is added before it is read: [null] gives a list with one default record, and
        // a faulty item leaves its partly read record at the end.
        if (Fault fault = ReadValue(item, records.emplace_back())) {
            return fault;
        }
    }
    return {};
}

/// Finds the field named by one object member and reads the member's value into it.
struct FieldReader {
    std::string_view key;
    const json::value& value;
    bool ignore_case;
    bool matched = false;
    Fault fault = {};

    void Attr(std::string_view field, std::string_view, std::string& out, When) { Read(field, out); }
    void Xsi(std::string_view field, std::string& out) { Read(field, out); }
    void Text(std::string_view field, std::string& out) { Read(field, out); }
    void Cdata(std::string_view field, std::string& out) { Read(field, out); }
    void TextElem(std::string_view field, std::string& out, When) { Read(field, out); }
    template <class C>
    void Child(std::string_view field, Path, C& child) {
        Read(field, child);
    }
    void JsonOnlyText(std::string_view field, std::string& out) { Read(field, out); }
    /// The `Kept` member, which the record's description does not name.
    void Kept(std::optional<KeptXml>& out) { Read(kKeptField, out); }

  private:
    template <class T>
    void Read(std::string_view field, T& out) {
        // The first field that fits takes the value, and later ones are passed over.
        if (matched || !(ignore_case ? EqualsIgnoringAsciiCase(field, key) : field == key)) {
            return;
        }
        matched = true;
        fault = ReadValue(value, out);
    }
};

template <class R>
Fault ReadObject(const json::object& object, R& record) {
    // Members are applied in the object's order, and the folded pass runs only when no field has
    // the exact name. With {"Value":"a","value":"b"} the first matches exactly, the second only
    // folded, and the text ends as "b".
    for (const json::key_value_pair& member : object) {
        FieldReader exact{member.key(), member.value(), false};
        Describe(exact, record);
        if constexpr (HasKept<R>) {
            exact.Kept(record.Kept);
        }
        if (exact.matched) {
            if (exact.fault) {
                return exact.fault;
            }
            continue;
        }
        FieldReader folded{member.key(), member.value(), true};
        Describe(folded, record);
        if constexpr (HasKept<R>) {
            folded.Kept(record.Kept);
        }
        if (folded.fault) {
            return folded.fault;
        }
    }
    return {};
}

}  // namespace

std::string ToJson(const VastTypes& stored) {
    std::string out;
    AppendJson(out, stored);
    return out;
}

void AppendJson(std::string& out, const VastTypes& stored) {
    jsonwriter::Writer w(out);
    WriteValue(w, stored);
}

boost::system::error_code FromJsonValue(const boost::json::value& json, VastTypes& out) {
    return ReadValue(json, out);
}

boost::system::error_code FromJson(std::string_view json, VastTypes& out) {
    boost::system::error_code ec;
    // Parsing finishes before reading starts, so malformed text leaves `out` untouched. The error
    // code argument takes a syntax fault in place of an exception.
    const boost::json::value parsed = boost::json::parse(json, ec);
    if (ec) {
        return ec;
    }
    return FromJsonValue(parsed, out);
}

boost::system::error_code DecodeJsonInto(std::string_view text, VastTypes& dest) {
    // Starting from a fresh unit means that members absent from the text end up with their
    // defaults in `dest`, where FromJson would keep what `out` held.
    VastTypes decoded;
    if (auto ec = FromJson(text, decoded)) {
        return ec;
    }
    dest = std::move(decoded);
    return {};
}

}  // namespace vastxmlstructs
