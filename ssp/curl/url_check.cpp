/*
 * Sorts a URL into usable, lacking a scheme, or unparsable before any request is made. CheckUrl
 * asks its per-thread memory of accepted URLs first, then looks for a scheme, then lets curl's URL
 * parser judge the rest. Refused URLs are not remembered, so each repeat is checked again and gets
 * its error text again.
 */
#include "ssp/curl/url_check.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace curl {
namespace {

constexpr std::size_t kRememberedUrls = 16;

// A scheme is letters, digits, "+", "-" and "." after a first letter, ended by ":".
bool HasScheme(std::string_view url) {
    if (url.empty() || !std::isalpha(static_cast<unsigned char>(url[0]))) {
        return false;
    }
    for (char c : url.substr(1)) {
        if (c == ':') {
            return true;
        }
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            return false;
        }
    }
    return false;
}

}  // namespace

UrlVerdict CheckUrl(std::string_view url, std::string& error) {
    // A loop calls the same few bidder endpoints over and over: the last usable
    // ones are remembered.
    thread_local std::array<std::string, kRememberedUrls> usable;
    thread_local std::size_t next_slot = 0;
    // Unfilled slots hold empty strings, so an empty URL must not reach the search or it would
    // match one.
    if (!url.empty() && std::find(usable.begin(), usable.end(), url) != usable.end()) {
        return UrlVerdict::kUsable;
    }
    const std::string text(url);
    if (!HasScheme(url)) {
        error = "unsupported protocol scheme in \"" + text + "\"";
        return UrlVerdict::kNoScheme;
    }
    // curl reads c_str() up to the first NUL and would judge just the part before it.
    if (text.find('\0') != std::string::npos) {
        error = "parse \"" + text + "\": " + curl_url_strerror(CURLUE_MALFORMED_INPUT);
        return UrlVerdict::kMalformed;
    }
    CURLU* u = curl_url();
    if (u == nullptr) {
        error = curl_url_strerror(CURLUE_OUT_OF_MEMORY);
        return UrlVerdict::kMalformed;
    }
    const CURLUcode uc = curl_url_set(u, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
    curl_url_cleanup(u);
    if (uc != CURLUE_OK) {
        error = "parse \"" + text + "\": " + curl_url_strerror(uc);
        return UrlVerdict::kMalformed;
    }
    usable[next_slot] = text;
    // Slots are reused in turn: after slot 15 comes 0, replacing the oldest entry.
    next_slot = (next_slot + 1) % usable.size();
    return UrlVerdict::kUsable;
}

}  // namespace curl
