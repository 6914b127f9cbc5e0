#pragma once
// Country names from the four country tables of the key-value store, read as a
// set at most every few seconds rather than for every request row. The set in
// force is a snapshot each thread keeps a reference to, so a lookup takes no
// lock other threads take.

#include <array>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "ssp/config/published.h"
#include "ssp/redisClient/redis_client.h"

namespace clickClient {

/// The four tables, in the order they are consulted.
inline constexpr std::array<std::string_view, 4> kCountryTables = {"country_1", "country_2", "country_3",
                                                                   "country_4"};

class CountryNames {
  public:
    /// Tables older than `max_age` are read again before use.
    CountryNames(redisClient::RedisClient& redis, std::chrono::milliseconds max_age);

    /// The name the first table holding `code` gives it (exact, case-sensitive
    /// match); empty when none does. An empty code reads nothing.
    boost::asio::awaitable<std::string> Name(std::string code);

    /// Forgets what was read, so the next lookup reads the tables again.
    void Forget();

  private:
    struct Tables {
        std::array<std::map<std::string, std::string, std::less<>>, 4> maps;
        std::chrono::steady_clock::time_point loaded;
    };

    /// This thread's reference to the tables, when they are not too old; null
    /// when they must be read again. Valid until this thread's next call.
    const std::shared_ptr<const Tables>& Fresh() const;
    static std::string NameIn(const Tables& tables, std::string_view code);
    /// Runs on the store client's executor, where only one reading runs at a time.
    boost::asio::awaitable<std::shared_ptr<const Tables>> Refresh();

    redisClient::RedisClient& redis_;
    const std::chrono::milliseconds max_age_;
    config::Snapshot<Tables> tables_;
    // On the store client's executor only.
    std::shared_ptr<boost::asio::steady_timer> reading_;
};

/// Reads one country table: code to name. A table that cannot be read counts as
/// empty after its line "Key expired or error in getting redis key: " + error.
/// Members whose value is not a JSON string name no country.
boost::asio::awaitable<std::map<std::string, std::string, std::less<>>> ReadCountryTable(
    redisClient::RedisClient& redis, std::string key);

}  // namespace clickClient
