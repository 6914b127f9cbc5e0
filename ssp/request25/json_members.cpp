/*
 * Adds members to JSON objects that travel as text, and writes parsed JSON values out through a
 * jsonwriter::Writer. WithMembers parses its input only to learn whether it is an object and which
 * keys it holds; the result is built from the original characters.
 */
#include "ssp/request25/json_members.h"

#include <boost/json/parse.hpp>

namespace request25 {

namespace json = boost::json;

void WriteJson(jsonwriter::Writer& w, const json::value& v) {
    switch (v.kind()) {
        case json::kind::null:
            w.Null();
            return;
        case json::kind::bool_:
            w.Bool(v.get_bool());
            return;
        case json::kind::int64:
            w.Int(v.get_int64());
            return;
        // Boost.JSON uses this kind for parsed integers above the int64 range, which GetInt-style
        // handling could not hold.
        case json::kind::uint64:
            w.Uint(v.get_uint64());
            return;
        case json::kind::double_:
            w.Double(v.get_double());
            return;
        case json::kind::string:
            w.String(v.get_string());
            return;
        case json::kind::array:
            w.BeginArray();
            for (const json::value& e : v.get_array()) {
                WriteJson(w, e);
            }
            w.EndArray();
            return;
        case json::kind::object:
            w.BeginObject();
            for (const json::key_value_pair& m : v.get_object()) {
                w.Key(m.key());
                WriteJson(w, m.value());
            }
            w.EndObject();
            return;
    }
}

std::string JsonText(std::string_view s) {
    std::string out;
    jsonwriter::AppendString(out, s);
    return out;
}

std::string WithMembers(std::string_view object, const std::vector<JsonMember>& members) {
    boost::system::error_code ec;
    json::value parsed = object.empty() ? json::value() : json::parse(object, ec);
    // Text that does not parse counts as no object, too. held points into parsed, which has to
    // stay alive for the lookups below.
    const json::object* held = (!ec && parsed.is_object()) ? &parsed.get_object() : nullptr;

    std::string out;
    bool empty = true;
    if (held != nullptr) {
        // The object's own text, without its closing brace, so its members keep
        // their bytes as the publisher sent them.
        std::string_view text = object;
        while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' ||
                                 text.back() == '\t')) {
            text.remove_suffix(1);
        }
        // The successful parse guarantees that the last character left is the closing brace.
        text.remove_suffix(1);  // '}'
        out.assign(text);
        // Asked of the parsed object, not of the text: "{ }" leaves "{ " behind, yet must not get
        // a comma before its first new member.
        empty = held->empty();
    } else {
        out = "{";
    }
    for (const JsonMember& m : members) {
        // Only the original object is looked at, so the keys within members must differ from one
        // another.
        if (held != nullptr && held->contains(m.key)) {
            continue;
        }
        if (!empty) {
            out += ',';
        }
        empty = false;
        jsonwriter::AppendString(out, m.key);
        out += ':';
        // Inserted as it stands, so the value must already be JSON text, such as JsonText returns.
        out += m.value;
    }
    out += '}';
    return out;
}

}  // namespace request25
