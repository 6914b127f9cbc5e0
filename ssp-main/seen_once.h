#pragma once
// Once per impression: the beacon, the billing relay and the one-shot player events
// are taken the first time a link comes and not again, fleet-wide, through one
// "SET key 1 NX EX ttl" in the store. A replayed link would otherwise bill the DSP
// and credit the publisher again each time it is sent.

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "ssp/redisClient/redis_client.h"

namespace service {

/// What a seen key stands for; each has a key space of its own under "orvane:seen:".
enum class SeenKind { kImpression, kBilling, kPlayerEvent };

/// True for the player events an ad reports once (start, the quartiles, complete,
/// creativeView, impression); false for those a viewer may repeat (pause, mute, ...).
/// Case-insensitive: the wrapper writes some in lower case.
bool IsOneShotEvent(std::string_view event);

/// "orvane:seen:<kind>:" and 32 hex digits of SHA-256 over `fields`, each
/// length-prefixed so that no two field lists make the same key.
std::string SeenKey(SeenKind kind, std::initializer_list<std::string_view> fields);

/// How a link's first-sighting check came out.
enum class Sighting {
    kFirst,      // the key was set now: record the link
    kRepeat,     // the key was there: the link was taken before
    kUnchecked,  // no answer from the store in time (or an error): record, counted
};

struct SeenSettings {
    /// The service's store client; its pool is looked up on each call (installed at start).
    redisClient::RedisClient* store = nullptr;
    /// How long a key is kept: the links' own lifetime, past which they are refused anyway.
    std::int64_t ttl_seconds = 86400;
    /// The longest a route waits for the store's answer.
    std::chrono::milliseconds wait{250};
};

/// Sets `key` if it is absent and tells whether it was. Waits at most `settings.wait`;
/// a command still running then goes on by itself. The caller's executor must run its
/// handlers one at a time (an I/O thread's loop).
boost::asio::awaitable<Sighting> FirstSighting(const SeenSettings& settings, std::string key);

}  // namespace service
