#include "ssp/useragent/useragent.h"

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

}  // namespace

std::string_view BrowserName(std::string_view ua) {
    for (const auto& rule : kRules) {
        if (ua.find(rule.token) != std::string_view::npos &&
            (rule.also.empty() || ua.find(rule.also) != std::string_view::npos)) {
            return rule.name;
        }
    }
    return {};
}

}  // namespace useragent
