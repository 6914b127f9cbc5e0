#pragma once
// What the client reads from Redis Sentinels, and the login command; pure, no socket.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ssp/redisClient/pool.h"

namespace redisClient {

/// "host:port" of the primary from the answer to SENTINEL get-master-addr-by-name
/// (an array of host and port); nullopt for a nil answer (the name is not monitored)
/// or any other shape. An IPv6 host is bracketed.
std::optional<std::string> PrimaryFromSentinel(const Reply& reply);

/// The new primary's "host:port" when `message` is a message of the Sentinels'
/// "+switch-master" channel about `master`; nullopt otherwise. Its payload is
/// "<name> <old host> <old port> <new host> <new port>".
std::optional<std::string> SwitchedPrimary(const Reply& message, std::string_view master);

/// AUTH with the user when there is one (a Redis 6 ACL user), the password alone otherwise.
std::vector<std::string> AuthCommand(const std::string& user, const std::string& password);

/// A host and a port joined as an address, an IPv6 host bracketed.
std::string JoinAddress(std::string_view host, std::string_view port);

}  // namespace redisClient
