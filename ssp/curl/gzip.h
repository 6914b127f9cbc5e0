#pragma once
// gzip file format (RFC 1952) in memory, for compressed bid request bodies.

#include <boost/system/result.hpp>
#include <string>
#include <string_view>

namespace curl {

/// Compresses `data` into one gzip member at zlib's default level.
boost::system::result<std::string> GzipCompress(std::string_view data);

}  // namespace curl
