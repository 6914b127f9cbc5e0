#pragma once
// The local calendar time of a second, for timestamps written on every request.
// localtime_r takes the C library's time-zone lock on each call, one lock for
// every thread; each thread here keeps the breakdown of the last second it asked
// for and calls it once per new second.

#include <ctime>

namespace textfmt {

/// The local time of `t`, as localtime_r gives it.
std::tm LocalTime(std::time_t t);

}  // namespace textfmt
