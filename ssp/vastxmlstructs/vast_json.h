#pragma once
// The JSON form in which a `VastTypes` is kept in the key-value store: one member per field
// under the field's name, in field order; texts as strings, lists as arrays, absent optional
// records as null. Two members were added later and are written only when they hold
// something, so that entries without them read as before and readers that do not know them
// skip them: a record's "Kept" (last in its object) and the unit's "Document".

#include <boost/json/value.hpp>
#include <boost/system/error_code.hpp>
#include <string>
#include <string_view>

#include "ssp/vastxmlstructs/vast_records.h"

namespace vastxmlstructs {

/// The compact JSON text stored for `stored` ("<", ">", "&" escaped as \u003c, \u003e, \u0026).
std::string ToJson(const VastTypes& stored);

/// Reads stored JSON text into `out`. Keys match field names exactly or, failing that, without
/// regard to ASCII letter case; unknown keys are skipped; null leaves a text or record as it
/// is and empties an optional record or a list; any other value of the wrong type fails
/// (boost::json::error::not_string, not_object or not_array), as does malformed JSON.
/// On failure `out` keeps what was read before the fault.
boost::system::error_code FromJson(std::string_view json, VastTypes& out);

/// The same over an already parsed JSON value.
boost::system::error_code FromJsonValue(const boost::json::value& json, VastTypes& out);

// Hooks of the key-value store client (found by argument-dependent lookup), so that
// SetKey / GetKey store and read a `VastTypes` in the form above.

/// Appends the JSON text of `stored`.
void AppendJson(std::string& out, const VastTypes& stored);

/// Reads JSON text into `dest`, which is changed only when the whole text was read.
boost::system::error_code DecodeJsonInto(std::string_view text, VastTypes& dest);

}  // namespace vastxmlstructs
