/*
 * Runs a table of User-Agent texts through BrowserName and compares the exact name that comes
 * back, which tests the order of the match rules and the per-thread memory of the last answer
 * together. The table is walked twice on one thread, so the remembered text and name carry over
 * from row to row and from round to round. A text too long to be remembered is then mixed with a
 * short one, to show that the two paths do not disturb each other.
 */
#include "ssp/useragent/useragent.h"

#include <gtest/gtest.h>

#include <string>

namespace useragent {
namespace {

// Many rows hold several known tokens, and the expected name belongs to the rule that stands
// first, not to the token that comes first in the text. The first Edge row holds "Chrome/",
// "Safari/" and "Edg/"; the "Edg/" rule is tried before "Chrome/", so the answer is Edge. Moving a
// rule can therefore change the answer for rows that look unrelated.
TEST(BrowserName, RealUserAgents) {
    struct Case {
        const char* ua;
        // An empty string means that no rule matched.
        const char* browser;
    };
    // Some rows depend on a rule's second token. The Android 4.0.3 row has "Android" and
    // "Version/" but no "Chrome/", so it reaches the Android Browser rule, while the Android 10
    // row stops earlier at "Chrome/". The bare iOS view has neither "Safari/" nor "Version/", so
    // nothing matches.
    const Case cases[] = {
        {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
         "Safari/537.36",
         "Chrome"},
        {"Mozilla/5.0 (Linux; Android 10; K) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.6099.144 "
         "Mobile "
         "Safari/537.36",
         "Chrome"},
        {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
         "CriOS/120.0.6099.119 Mobile/15E148 Safari/604.1",
         "Chrome"},
        {"Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Gecko/20100101 Firefox/121.0", "Firefox"},
        {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
         "FxiOS/121.0 Mobile/15E148 Safari/605.1.15",
         "Firefox"},
        {"Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
         "Version/17.2 "
         "Safari/605.1.15",
         "Safari"},
        {"Mozilla/5.0 (iPhone; CPU iPhone OS 16_6 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
         "Version/16.6 Mobile/15E148 Safari/604.1",
         "Safari"},
        {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
         "Safari/537.36 Edg/120.0.0.0",
         "Edge"},
        {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
         "Chrome/70.0.3538.102 "
         "Safari/537.36 Edge/18.19045",
         "Edge"},
        {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/119.0.0.0 "
         "Safari/537.36 OPR/105.0.0.0",
         "Opera"},
        {"Opera/9.80 (Windows NT 6.1; WOW64) Presto/2.12.388 Version/12.18", "Opera"},
        {"Opera/9.80 (J2ME/MIDP; Opera Mini/9.80 (S60; SymbOS; Opera Mobi/23.348; U; en) Presto/2.5.25 "
         "Version/10.54",
         "Opera Mini"},
        {"Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0) like Gecko", "Internet Explorer"},
        {"Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 6.1; Trident/4.0)", "Internet Explorer"},
        {"Mozilla/5.0 (Linux; Android 13; SAMSUNG SM-S911B) AppleWebKit/537.36 (KHTML, like Gecko) "
         "SamsungBrowser/23.0 Chrome/115.0.0.0 Mobile Safari/537.36",
         "Samsung Internet"},
        {"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/118.0.0.0 "
         "YaBrowser/23.11.0.0 Safari/537.36",
         "Yandex Browser"},
        {"Mozilla/5.0 (Linux; U; Android 8.1.0; en-US; Nexus 6P Build/OPM7.211105.013) AppleWebKit/537.36 "
         "(KHTML, "
         "like Gecko) Version/4.0 Chrome/57.0.2987.108 UCBrowser/12.10.0.1163 Mobile Safari/537.36",
         "UC Browser"},
        {"Mozilla/5.0 (Linux; Android 12; Pixel 6 Build/SD1A.210817.023; wv) AppleWebKit/537.36 (KHTML, like "
         "Gecko) "
         "Version/4.0 Chrome/94.0.4606.71 Mobile Safari/537.36",
         "Chrome WebView"},
        {"Mozilla/5.0 (Linux; U; Android 4.0.3; ko-kr; LG-L160L Build/IML74K) AppleWebKit/534.30 (KHTML, "
         "like "
         "Gecko) Version/4.0 Mobile Safari/534.30",
         "Android Browser"},
        {"Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
         "Safari/537.36 "
         "Vivaldi/6.5.3206.48",
         "Vivaldi"},
        // No browser: an app's own client, a bare iOS web view, a library, nothing.
        {"Mozilla/5.0 (iPhone; CPU iPhone OS 17_2 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
         "Mobile/15E148",
         ""},
        {"curl/8.4.0", ""},
        {"", ""},
    };
    // Each text asked twice in a row and again after the others: the kept last
    // answer must be the text's own, whatever came before.
    for (int round = 0; round < 2; ++round) {
        for (const auto& c : cases) {
            // The row's text differs from the one asked before it, so this call searches the rules
            // and replaces the remembered answer; the call after it is answered from memory.
            EXPECT_EQ(BrowserName(c.ua), c.browser) << c.ua;
            EXPECT_EQ(BrowserName(c.ua), c.browser) << c.ua;
        }
    }
    // 2000 spaces and 13 characters make 2013 bytes, above the limit of 1024, so each call with
    // this text searches the rules afresh.
    const std::string long_ua = std::string(2000, ' ') + "Firefox/121.0";  // past what is kept
    EXPECT_EQ(BrowserName(long_ua), "Firefox");
    EXPECT_EQ(BrowserName("curl/8.4.0"), "");
    // The remembered answer is now the empty name of the short text, and it must not be returned
    // for the long one.
    EXPECT_EQ(BrowserName(long_ua), "Firefox");
}

}  // namespace
}  // namespace useragent
