/*
 * Resolves a country code to a name from a cached set of tables, reading the whole set again from
 * Redis once it is too old. Lookups answer from the published snapshot on the calling thread; a
 * stale one moves to the store client's executor, where concurrent callers wait for a single
 * reading.
 */
#include "ssp/clickClient/country_names.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json.hpp>

#include "ssp/logger/logger.h"

namespace clickClient {

namespace asio = boost::asio;

CountryNames::CountryNames(redisClient::RedisClient& redis, std::chrono::milliseconds max_age)
    : redis_(redis), max_age_(max_age) {}

void CountryNames::Forget() { tables_.Publish(nullptr); }

const std::shared_ptr<const CountryNames::Tables>& CountryNames::Fresh() const {
    static const std::shared_ptr<const Tables> none;
    const auto& tables = tables_.Current();
    // The limit is inclusive: with a `max_age_` of 5000 ms, tables 5000 ms old still serve and at
    // 5001 ms they do not.
    if (tables && std::chrono::steady_clock::now() - tables->loaded <= max_age_) {
        return tables;
    }
    return none;
}

std::string CountryNames::NameIn(const Tables& tables, std::string_view code) {
    for (const auto& map : tables.maps) {
        if (auto it = map.find(code); it != map.end()) {
            return it->second;
        }
    }
    return std::string();
}

asio::awaitable<std::string> CountryNames::Name(std::string code) {
    if (code.empty()) {
        co_return std::string();
    }
    if (const auto& tables = Fresh()) {
        co_return NameIn(*tables, code);
    }
    auto pool = redis_.c;
    if (!pool) {
        co_return std::string();
    }
    // `reading_` has no lock, so it is touched only on this executor. The returned set is used
    // without another age check.
    const auto tables = co_await asio::co_spawn(pool->executor(), Refresh(), asio::use_awaitable);
    co_return NameIn(*tables, code);
}

asio::awaitable<std::shared_ptr<const CountryNames::Tables>> CountryNames::Refresh() {
    // Callers that find the tables stale at the same moment share one reading.
    while (reading_) {
        // The copy keeps the timer alive while waiting, since the reader resets `reading_` right
        // after cancelling.
        auto pending = reading_;
        co_await pending->async_wait(asio::as_tuple(asio::use_awaitable));
    }
    if (const auto& tables = Fresh()) {
        co_return tables;
    }
    // This timer never expires by itself; only the cancel below wakes the waiters.
    reading_ = std::make_shared<asio::steady_timer>(co_await asio::this_coro::executor,
                                                    asio::steady_timer::time_point::max());
    auto tables = std::make_shared<Tables>();
    for (std::size_t i = 0; i < kCountryTables.size(); ++i) {
        tables->maps[i] = co_await ReadCountryTable(redis_, std::string(kCountryTables[i]));
    }
    tables->loaded = std::chrono::steady_clock::now();
    // Published before the cancel, so that woken waiters find fresh tables instead of reading
    // again.
    tables_.Publish(tables);
    reading_->cancel();
    reading_.reset();
    co_return tables;
}

asio::awaitable<std::map<std::string, std::string, std::less<>>> ReadCountryTable(
    redisClient::RedisClient& redis, std::string key) {
    std::map<std::string, std::string, std::less<>> names;
    boost::json::object table;
    if (auto ec = co_await redis.GetKey(std::move(key), table)) {
        logger::Out("Key expired or error in getting redis key: ", ec.message());
        co_return names;
    }
    for (const auto& member : table) {
        if (member.value().is_string()) {
            names.emplace(member.key(), member.value().get_string());
        }
    }
    co_return names;
}

}  // namespace clickClient
