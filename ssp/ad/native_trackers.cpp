/*
 * Adds a beacon to a native creative by parsing the JSON, appending to the tracker array in the
 * tree and writing the whole document again. Parsing, the check for an object, the number check
 * and the search for the array come first, so the tree is changed only when the result can be
 * written. Writing is a recursive pass that sorts object members and turns numbers into doubles,
 * so the output may differ from the input in more than the added entry.
 */
#include "ssp/ad/native_trackers.h"

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cmath>
#include <vector>

#include "ssp/jsonwriter/jsonwriter.h"
#include "ssp/logger/logger.h"

namespace ad {
namespace {

namespace json = boost::json;

// `v` must be a number: the default branch reads a double without testing the kind. Integers
// beyond 2^53 can lose their last digits here: 9007199254740993 becomes 9007199254740992.
double AsDouble(const json::value& v) {
    switch (v.kind()) {
        case json::kind::int64:
            return static_cast<double>(v.get_int64());
        case json::kind::uint64:
            return static_cast<double>(v.get_uint64());
        default:
            return v.get_double();
    }
}

// A number beyond the range of a double (1e400, say) has no JSON form to write back.
bool AllNumbersFinite(const json::value& v) {
    switch (v.kind()) {
        case json::kind::double_:
            return std::isfinite(v.get_double());
        case json::kind::array:
            return std::all_of(v.get_array().begin(), v.get_array().end(), AllNumbersFinite);
        case json::kind::object:
            return std::all_of(v.get_object().begin(), v.get_object().end(),
                               [](const json::key_value_pair& m) { return AllNumbersFinite(m.value()); });
        // Integers land here as well: a 64-bit integer always converts to a finite double.
        default:
            return true;
    }
}

void Write(jsonwriter::Writer& w, const json::value& v) {
    switch (v.kind()) {
        case json::kind::null:
            w.Null();
            return;
        case json::kind::bool_:
            w.Bool(v.get_bool());
            return;
        case json::kind::int64:
        case json::kind::uint64:
        case json::kind::double_:
            w.Double(AsDouble(v));
            return;
        case json::kind::string:
            w.String(v.get_string());
            return;
        case json::kind::array:
            w.BeginArray();
            for (const json::value& e : v.get_array()) {
                Write(w, e);
            }
            w.EndArray();
            return;
        case json::kind::object: {
            std::vector<const json::key_value_pair*> members;
            members.reserve(v.get_object().size());
            for (const json::key_value_pair& m : v.get_object()) {
                members.push_back(&m);
            }
            // Sorting pointers leaves the parsed object in its own order and copies no values.
            // Parsing keeps one member per key, so no two compare equal and the order is fully
            // determined.
            std::sort(members.begin(), members.end(),
                      [](const json::key_value_pair* a, const json::key_value_pair* b) {
                          return a->key() < b->key();
                      });
            w.BeginObject();
            for (const json::key_value_pair* m : members) {
                w.Key(m->key());
                Write(w, m->value());
            }
            w.EndObject();
            return;
        }
    }
}

}  // namespace

std::optional<std::string> AddNativeImpTracker(std::string_view creative, std::string_view beacon) {
    json::parse_options options;
    options.allow_invalid_utf8 = true;  // kept as read; written back as U+FFFD
    boost::system::error_code ec;
    json::value doc = json::parse(creative, ec, {}, options);
    if (ec) {
        logger::StdErr("Error unmarshalling JSON: " + ec.message());
        return std::nullopt;
    }
    if (!doc.is_object()) {
        logger::StdErr("Error unmarshalling JSON: the creative is not a JSON object");
        return std::nullopt;
    }
    // Has to come before Write, which returns nothing and so cannot report a number it is unable
    // to write.
    if (!AllNumbersFinite(doc)) {
        logger::StdErr("Error unmarshalling JSON: number out of range");
        return std::nullopt;
    }
    json::value* native = doc.get_object().if_contains("native");
    if (native == nullptr || !native->is_object()) {
        return std::nullopt;
    }
    json::value* trackers = native->get_object().if_contains("imptrackers");
    if (trackers == nullptr || !trackers->is_array()) {
        return std::nullopt;
    }
    // `trackers` points into `doc`, so the append shows when `doc` is written below. Entries
    // already in the array are not looked at, and a beacon that is already there is added again.
    trackers->get_array().emplace_back(json::string_view(beacon.data(), beacon.size()));

    std::string out;
    jsonwriter::Writer w(out);
    Write(w, doc);
    logger::Out("data", out);
    return out;
}

}  // namespace ad
