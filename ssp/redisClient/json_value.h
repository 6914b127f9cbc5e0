#pragma once
// JSON text of stored values: written with the service's escaping rules
// ("<", ">", "&" as \u003c, \u003e, \u0026), read back into typed values.
//
// A type picks its own JSON form by providing, next to it (found by ADL),
//   void AppendJson(std::string& out, const T& value);
//   boost::system::error_code DecodeJsonInto(std::string_view text, T& dest);
// Otherwise Boost.JSON's value_from / value_to conversions are used.

#include <boost/json.hpp>
#include <boost/system/error_code.hpp>
#include <string>
#include <string_view>
#include <type_traits>

#include "ssp/jsonwriter/jsonwriter.h"
#include "ssp/redisClient/errors.h"

namespace redisClient {

/// Writes a Boost.JSON value; false when it held a number with no JSON form.
bool WriteJson(jsonwriter::Writer& w, const boost::json::value& v);

template <class T>
boost::system::error_code EncodeJson(const T& value, std::string& out) {
    if constexpr (requires(std::string & s) { AppendJson(s, value); }) {
        AppendJson(out, value);
        return {};
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        jsonwriter::AppendString(out, std::string_view(value));
        return {};
    } else {
        jsonwriter::Writer w(out);
        if (!WriteJson(w, boost::json::value_from(value))) {
            return Errc::kEncode;
        }
        return {};
    }
}

template <class T>
boost::system::error_code DecodeJson(std::string_view text, T& dest) {
    if constexpr (requires { DecodeJsonInto(text, dest); }) {
        return DecodeJsonInto(text, dest);
    } else {
        boost::system::error_code ec;
        auto parsed = boost::json::parse(text, ec);
        if (ec) {
            return ec;
        }
        auto converted = boost::json::try_value_to<T>(parsed);
        if (!converted) {
            return converted.error();
        }
        dest = std::move(*converted);
        return {};
    }
}

}  // namespace redisClient
