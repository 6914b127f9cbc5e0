#pragma once

#include <string>

namespace ad {

/// A bid price as notice macros carry it: fixed point with exactly two decimals,
/// correctly rounded from the stored double (an exact half goes to the even digit,
/// 0.125 -> "0.12"; 2.675 is stored just below the half -> "2.67"), never an exponent.
std::string PriceText(double price);

}  // namespace ad
