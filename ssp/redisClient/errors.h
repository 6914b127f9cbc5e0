#pragma once
// Error codes of the key-value store client.

#include <boost/system/error_code.hpp>
#include <system_error>

namespace redisClient {

enum class Errc {
    kNil = 1,      // "redis: nil": the key does not exist (never written, or expired)
    kTimeout,      // a command did not finish in time
    kPoolTimeout,  // no connection became free in time
    kServerError,  // the server answered with an error reply
    kProtocol,     // the server's reply could not be read
    kUnexpectedReply,
    kEncode,          // the value has no JSON form
    kNotInitialized,  // no pool installed yet
    kBadAddress,
};

const boost::system::error_category& Category();

inline boost::system::error_code make_error_code(Errc e) { return {static_cast<int>(e), Category()}; }

}  // namespace redisClient

template <>
struct boost::system::is_error_code_enum<redisClient::Errc> : std::true_type {};
