#pragma once

#include <cstdint>
#include <string>

namespace curl {

/// A millisecond count as a duration text: "0s", "300ms", "-5ms", "1.5s", "1m30s", "2h0m0.25s".
std::string DurationText(std::int64_t ms);

}  // namespace curl
