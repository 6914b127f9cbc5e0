#include "ssp/useragent/useragent.h"

#include <string>

namespace useragent {

namespace {

struct Rule {
    std::string_view token;  // must occur in the text
    std::string_view name;
    std::string_view also = {};  // must occur as well, when not empty
};

// First match wins. Browsers built on another engine name that engine's browser
// too ("Chrome/... Safari/..."), so the more specific tokens come first.
constexpr Rule kRules[] = {
    {"SamsungBrowser/", "Samsung Internet"},
    {"YaBrowser/", "Yandex Browser"},
    {"UCBrowser/", "UC Browser"},
    {"MiuiBrowser/", "MIUI Browser"},
    {"HuaweiBrowser/", "Huawei Browser"},
    {"Edg/", "Edge"},
    {"EdgA/", "Edge"},
    {"EdgiOS/", "Edge"},
    {"Edge/", "Edge"},
    {"Opera Mini/", "Opera Mini"},
    {"OPR/", "Opera"},
    {"OPT/", "Opera"},
    {"OPiOS/", "Opera"},
    {"Opera", "Opera"},
    {"Vivaldi/", "Vivaldi"},
    {"DuckDuckGo/", "DuckDuckGo"},
    {"FxiOS/", "Firefox"},
    {"Firefox/", "Firefox"},
    {"CriOS/", "Chrome"},
    {"MSIE ", "Internet Explorer"},
    {"Trident/", "Internet Explorer"},
    {"Silk/", "Amazon Silk"},
    {"Chromium/", "Chromium"},
    {"; wv)", "Chrome WebView", "Chrome/"},
    {"Chrome/", "Chrome"},
    {"Android", "Android Browser", "Version/"},
    {"Safari/", "Safari", "Version/"},
};

std::string_view Match(std::string_view ua) {
    for (const auto& rule : kRules) {
        if (ua.find(rule.token) != std::string_view::npos &&
            (rule.also.empty() || ua.find(rule.also) != std::string_view::npos)) {
            return rule.name;
        }
    }
    return {};
}

}  // namespace

std::string_view BrowserName(std::string_view ua) {
    // An ad request's rows ask once per bidder for the same text: the last answer
    // of this thread is kept (for texts of a usual length; "" has no name).
    constexpr std::size_t kKeptLength = 1024;
    thread_local std::string last_ua;
    thread_local std::string_view last_name;
    if (ua.size() > kKeptLength) {
        return Match(ua);
    }
    if (ua != last_ua) {
        last_name = Match(ua);
        last_ua.assign(ua);
    }
    return last_name;
}

}  // namespace useragent
