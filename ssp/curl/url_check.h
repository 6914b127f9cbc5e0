#pragma once

#include <string>
#include <string_view>

namespace curl {

enum class UrlVerdict {
    kUsable,     // parses; the scheme may still be refused when sending
    kNoScheme,   // empty or without "scheme:"; refused when sending
    kMalformed,  // cannot be parsed at all
};

/// Classifies `url` before anything is sent; `error` gets a text for the last two.
UrlVerdict CheckUrl(std::string_view url, std::string& error);

}  // namespace curl
