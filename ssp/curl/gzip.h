#pragma once
// gzip file format (RFC 1952) in memory: compressed bid request bodies, and
// answers that arrive compressed.

#include <boost/system/result.hpp>
#include <cstddef>
#include <string>
#include <string_view>

namespace curl {

/// Compresses `data` into one gzip member at zlib's default level.
boost::system::result<std::string> GzipCompress(std::string_view data);

/// Decodes an answer body of Content-Encoding "gzip" or "deflate" (zlib format,
/// or raw deflate as some servers send it). Fails when the data is corrupt or
/// decodes to more than `max_size` bytes (`errc::value_too_large`).
boost::system::result<std::string> Inflate(std::string_view data, std::size_t max_size);

}  // namespace curl
