#pragma once
// The browser named by a User-Agent header, for the statistics.

#include <string_view>

namespace useragent {

/// The browser's name without version ("Chrome", "Firefox", "Safari", "Edge",
/// "Opera", "Internet Explorer", "Samsung Internet", ...), or empty when the text
/// names no browser we know (apps' own clients, bots, empty text).
std::string_view BrowserName(std::string_view ua);

}  // namespace useragent
