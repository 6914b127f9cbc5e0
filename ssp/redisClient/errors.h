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
    kReadOnly,              // the server is a replica now (READONLY): the primary moved
    kLoginRefused,          // the server refused AUTH
    kSentinelLoginRefused,  // a Sentinel refused AUTH
    kNoPrimary,             // no Sentinel named a primary
};

const boost::system::error_category& Category();

inline boost::system::error_code make_error_code(Errc e) { return {static_cast<int>(e), Category()}; }

/// A refused login: wrong credentials in the settings, not an outage.
inline bool IsLoginRefused(const boost::system::error_code& ec) {
    return ec == make_error_code(Errc::kLoginRefused) || ec == make_error_code(Errc::kSentinelLoginRefused);
}

}  // namespace redisClient

template <>
struct boost::system::is_error_code_enum<redisClient::Errc> : std::true_type {};
