/*
 * Turns libcurl's easy-interface and URL-parser result codes into error categories whose messages
 * come from libcurl's own text functions.
 */
#include "ssp/curl/curl_error.h"

#include <string>

namespace curl {
namespace {

class EasyErrorCategory final : public boost::system::error_category {
  public:
    const char* name() const noexcept override { return "curl"; }
    std::string message(int ev) const override { return curl_easy_strerror(static_cast<CURLcode>(ev)); }
};

class UrlErrorCategory final : public boost::system::error_category {
  public:
    const char* name() const noexcept override { return "curl-url"; }
    std::string message(int ev) const override { return curl_url_strerror(static_cast<CURLUcode>(ev)); }
};

}  // namespace

const boost::system::error_category& EasyCategory() {
    // Error categories without an id are equal only when they are the same object, so every call
    // has to return this one instance.
    static const EasyErrorCategory category;
    return category;
}

const boost::system::error_category& UrlCategory() {
    static const UrlErrorCategory category;
    return category;
}

}  // namespace curl
