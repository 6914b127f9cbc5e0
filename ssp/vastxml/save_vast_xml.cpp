#include "ssp/vastxml/save_vast_xml.h"

#include "ssp/logger/logger.h"
#include "ssp/vastxml/store_entry.h"

namespace vastxml {

boost::asio::awaitable<void> SaveVastXml(std::string markup, std::string key,
                                         redisClient::RedisClient& client) {
    VastStoreEntry entry = MakeVastStoreEntry(markup, std::move(key));
    if (auto ec = co_await client.Set(std::move(entry.key), std::move(entry.value), entry.lifetime)) {
        SSP_LOG("Error in setting redis key: ", ec);
    }
}

}  // namespace vastxml
