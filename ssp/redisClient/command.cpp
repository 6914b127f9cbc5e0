/*
 * Builds the argument list of a Redis SET and encodes such lists with hiredis into the bytes that
 * go on the wire.
 */
#include "ssp/redisClient/command.h"

#include <hiredis/hiredis.h>

#include <cstdlib>

namespace redisClient {

std::vector<std::string> SetCommand(std::string_view key, std::string_view value,
                                    std::chrono::nanoseconds expiration) {
    std::vector<std::string> args{"SET", std::string(key), std::string(value)};
    using namespace std::chrono;
    if (expiration <= nanoseconds::zero()) {
        return args;
    }
    // Whole seconds go out as EX, so 2 s gives EX 2, while 1500 ms takes the other branch as PX
    // 1500.
    if (expiration >= seconds(1) && expiration % seconds(1) == nanoseconds::zero()) {
        args.emplace_back("EX");
        args.push_back(std::to_string(duration_cast<seconds>(expiration).count()));
    } else {
        // The server takes whole milliseconds; a sub-millisecond expiry still expires.
        auto ms = std::max<milliseconds::rep>(1, duration_cast<milliseconds>(expiration).count());
        // The cast above cuts toward zero, so without the floor of 1 an expiry of 300 microseconds
        // would become PX 0, which Redis refuses.
        args.emplace_back("PX");
        args.push_back(std::to_string(ms));
    }
    return args;
}

std::string FormatCommand(const std::vector<std::string>& args) {
    // The pointers borrow from args, and the separate lengths keep values with zero bytes whole.
    std::vector<const char*> argv;
    std::vector<size_t> argvlen;
    argv.reserve(args.size());
    argvlen.reserve(args.size());
    for (const auto& a : args) {
        argv.push_back(a.data());
        argvlen.push_back(a.size());
    }
    char* formatted = nullptr;
    long long n =
        redisFormatCommandArgv(&formatted, static_cast<int>(args.size()), argv.data(), argvlen.data());
    std::string out;
    // A failed encoding has a negative length and gives an empty string. {"GET","k"} gives 20
    // bytes.
    if (n > 0 && formatted != nullptr) {
        out.assign(formatted, static_cast<std::size_t>(n));
    }
    redisFreeCommand(formatted);
    return out;
}

}  // namespace redisClient
