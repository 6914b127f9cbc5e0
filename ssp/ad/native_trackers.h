#pragma once
// The impression beacon in a native creative's own impression trackers.

#include <optional>
#include <string>
#include <string_view>

namespace ad {

/// Reads `creative` as a JSON object and appends `beacon` to its
/// "native"."imptrackers" array. The result is compact JSON with every object's
/// members in ascending byte order of their keys, "<", ">" and "&" escaped as
/// \u003c, \u003e and \u0026, and every number as a 64-bit float. Returns nullopt
/// when the creative is left as it was: text that is not a JSON object (logged on
/// standard error as "Error unmarshalling JSON: ..."), or an object without a
/// "native" object holding an "imptrackers" array.
std::optional<std::string> AddNativeImpTracker(std::string_view creative, std::string_view beacon);

}  // namespace ad
