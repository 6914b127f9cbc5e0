#pragma once
// The JSON form in which a `VastTypes` is kept in the key-value store: one member per field
// under the field's name, in field order; texts as strings, lists as arrays, absent optional
// records as null.

#include <boost/json/value.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "ssp/vastxmlstructs/vast_records.h"

namespace vastxmlstructs {

/// The compact JSON text stored for `stored` ("<", ">", "&" escaped as \u003c, \u003e, \u0026).
std::string ToJson(const VastTypes& stored);

/// Reads stored JSON text into `out`. Keys match field names exactly or, failing that, without
/// regard to ASCII letter case; unknown keys are skipped; null leaves a text or record as it
/// is and empties an optional record or a list; any other value of the wrong type fails.
/// Returns nothing on success, else the fault; `out` then keeps what was read before it.
[[nodiscard]] std::optional<std::string> FromJson(std::string_view json, VastTypes& out);

/// The same over an already parsed JSON value.
[[nodiscard]] std::optional<std::string> FromJsonValue(const boost::json::value& json, VastTypes& out);

}  // namespace vastxmlstructs
