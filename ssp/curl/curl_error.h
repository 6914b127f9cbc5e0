#pragma once
// libcurl's result codes as error_code values, so transfer failures travel like
// any other I/O outcome.

#include <curl/curl.h>

#include <boost/system/error_code.hpp>

namespace curl {

/// Category of `CURLcode` values (easy interface results).
const boost::system::error_category& EasyCategory();
/// Category of `CURLUcode` values (URL parser results).
const boost::system::error_category& UrlCategory();

inline boost::system::error_code MakeError(CURLcode rc) { return {static_cast<int>(rc), EasyCategory()}; }
inline boost::system::error_code MakeError(CURLUcode rc) { return {static_cast<int>(rc), UrlCategory()}; }

}  // namespace curl
