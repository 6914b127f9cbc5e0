#pragma once
// Redis commands as argument lists, and their encoding; pure, no socket.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace redisClient {

/// SET key value, with EX for a whole number of seconds (1 s or more), PX (whole
/// milliseconds, at least 1) for any other positive duration, and no expiry for
/// zero or a negative duration.
std::vector<std::string> SetCommand(std::string_view key, std::string_view value,
                                    std::chrono::nanoseconds expiration);

/// The RESP encoding of one command.
std::string FormatCommand(const std::vector<std::string>& args);

}  // namespace redisClient
