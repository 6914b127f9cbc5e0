/*
 * Formats the time at most once per second on each thread; the thread_local copy needs no lock.
 */
#include "ssp/httpserver/http_date.h"

#include <ctime>

namespace httpserver {

std::string HttpDateNow() {
    thread_local std::time_t cached_second = 0;
    thread_local std::string cached;
    std::time_t now = std::time(nullptr);
    // Inequality also refreshes the text when the clock is set back.
    if (now != cached_second) {
        std::tm tm{};
        gmtime_r(&now, &tm);
        char buf[64];
        std::size_t n = std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
        cached.assign(buf, n);
        cached_second = now;
    }
    return cached;
}

}  // namespace httpserver
