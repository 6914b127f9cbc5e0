/*
 * Gives the client's error codes a Boost category, so that an Errc can travel as an error_code and
 * be turned into text for logs and callers.
 */
#include "ssp/redisClient/errors.h"

#include <string>

namespace redisClient {

namespace {

class RedisCategory final : public boost::system::error_category {
  public:
    const char* name() const noexcept override { return "redis"; }
    std::string message(int ev) const override {
        // There is no default case, so a compiler that warns about unhandled enumerators can point
        // out a code added without a text.
        switch (static_cast<Errc>(ev)) {
            case Errc::kNil:
                return "redis: nil";
            case Errc::kTimeout:
                return "redis: command timed out";
            case Errc::kPoolTimeout:
                return "redis: connection pool timeout";
            case Errc::kServerError:
                return "redis: server error";
            case Errc::kProtocol:
                return "redis: protocol error";
            case Errc::kUnexpectedReply:
                return "redis: unexpected reply";
            case Errc::kEncode:
                return "redis: value has no JSON form";
            case Errc::kNotInitialized:
                return "redis: client not initialized";
            case Errc::kBadAddress:
                return "redis: bad server address";
            case Errc::kReadOnly:
                return "redis: the server is a read-only replica";
            case Errc::kLoginRefused:
                return "redis: login refused (ORVANE_REDIS_USER / ORVANE_REDIS_PASSWORD)";
            case Errc::kSentinelLoginRefused:
                return "redis: sentinel login refused (ORVANE_REDIS_SENTINEL_PASSWORD)";
            case Errc::kNoPrimary:
                return "redis: no sentinel named a primary";
        }
        // An error_code can carry any int, so a number outside the enum still gets a text: 99
        // gives "redis: error 99".
        return "redis: error " + std::to_string(ev);
    }
};

}  // namespace

const boost::system::error_category& Category() {
    // One object serves the whole program. Boost tells categories without an id apart by address,
    // so a second instance would make equal codes compare unequal, for example in IsLoginRefused.
    static const RedisCategory category;
    return category;
}

}  // namespace redisClient
