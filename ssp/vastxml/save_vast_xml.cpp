/*
 * Runs the store step as a coroutine: the entry is built first, then written with its lifetime.
 */
#include "ssp/vastxml/save_vast_xml.h"

#include "ssp/logger/logger.h"
#include "ssp/vastxml/store_entry.h"

namespace vastxml {

// The strings are taken by value so the coroutine owns them while suspended; `client` is a
// reference and must outlive the operation.
boost::asio::awaitable<boost::system::error_code> SaveVastXml(std::string markup, std::string key,
                                                              redisClient::RedisClient& client) {
    VastStoreEntry entry = MakeVastStoreEntry(markup, std::move(key));
    auto ec = co_await client.Set(std::move(entry.key), std::move(entry.value), entry.lifetime);
    if (ec) {
        SSP_LOG("Error in setting redis key: ", ec);
    }
    co_return ec;
}

}  // namespace vastxml
