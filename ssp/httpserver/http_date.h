#pragma once

#include <string>

namespace httpserver {

/// The current time as an HTTP Date header value (IMF-fixdate, GMT), cached per second.
std::string HttpDateNow();

}  // namespace httpserver
