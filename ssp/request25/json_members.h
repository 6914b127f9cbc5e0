#pragma once
// Adding members to a JSON object carried as text (an ext object, a chain),
// leaving every member already there as it was.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/json/value.hpp>

#include "ssp/jsonwriter/jsonwriter.h"

namespace request25 {

/// A member to add: its key and its value as JSON text.
struct JsonMember {
    std::string_view key;
    std::string value;
};

/// `object` (compact or not; empty, "null" or a value that is not an object count
/// as no object) with each of `members` appended whose key it does not hold yet,
/// in the given order. Members already there keep their value and place.
std::string WithMembers(std::string_view object, const std::vector<JsonMember>& members);

/// `v` as compact JSON by the service's output rules, members in their order.
void WriteJson(jsonwriter::Writer& w, const boost::json::value& v);

/// `s` as a JSON string value (quoted and escaped).
std::string JsonText(std::string_view s);

}  // namespace request25
