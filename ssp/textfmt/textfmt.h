#pragma once
// Text forms of numbers shared by the logs, the links and the notices.

#include <cstdint>
#include <string>
#include <string_view>

namespace textfmt {

/// Shortest round-trip digits of `v`, written plainly when the decimal exponent is
/// in [-4, 6) and in exponent form otherwise ("0.05", "5e-05", "1.5e+06", "1e+21").
/// NaN and infinities are "NaN", "+Inf" and "-Inf".
void AppendDouble(std::string& out, double v);
std::string FormatDouble(double v);

void AppendInt(std::string& out, std::int64_t v);
void AppendUint(std::string& out, std::uint64_t v);

}  // namespace textfmt
