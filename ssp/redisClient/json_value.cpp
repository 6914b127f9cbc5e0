/*
 * Walks a Boost.JSON tree recursively and replays it as calls on the writer, so the text follows
 * the writer's rules and not those of Boost's serializer. A failure at any depth reaches the
 * caller as false.
 */
#include "ssp/redisClient/json_value.h"

namespace redisClient {

bool WriteJson(jsonwriter::Writer& w, const boost::json::value& v) {
    switch (v.kind()) {
        case boost::json::kind::null:
            w.Null();
            return true;
        case boost::json::kind::bool_:
            w.Bool(v.get_bool());
            return true;
        case boost::json::kind::int64:
            w.Int(v.get_int64());
            return true;
        case boost::json::kind::uint64:
            w.Uint(v.get_uint64());
            return true;
        case boost::json::kind::double_:
            w.Double(v.get_double());
            // The one scalar whose result depends on the writer, since infinity and NaN have no
            // JSON form.
            return w.Ok();
        case boost::json::kind::string:
            w.String(v.get_string());
            return true;
        case boost::json::kind::array: {
            bool ok = true;
            w.BeginArray();
            for (const auto& item : v.get_array()) {
                // The call stands before "&& ok", so later items are still written after a failure
                // and the output keeps its structure.
                ok = WriteJson(w, item) && ok;
            }
            w.EndArray();
            return ok;
        }
        case boost::json::kind::object: {
            bool ok = true;
            w.BeginObject();
            for (const auto& member : v.get_object()) {
                w.Key(member.key());
                ok = WriteJson(w, member.value()) && ok;
            }
            w.EndObject();
            return ok;
        }
    }
    return false;
}

}  // namespace redisClient
