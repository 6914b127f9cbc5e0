#include "ssp-main/seen_once.h"

#include <openssl/evp.h>

#include <array>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <optional>

#include "ssp/redisClient/key_space.h"

namespace service {

namespace asio = boost::asio;

namespace {

bool SameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::string_view KindPrefix(SeenKind kind) {
    switch (kind) {
        case SeenKind::kImpression:
            return redisClient::kSeenImpressionPrefix;
        case SeenKind::kBilling:
            return redisClient::kSeenBillingPrefix;
        default:
            return redisClient::kSeenEventPrefix;
    }
}

struct Wait {
    explicit Wait(asio::any_io_executor ex) : timer(std::move(ex)) {}
    asio::steady_timer timer;
    std::optional<Sighting> result;
};

asio::awaitable<void> RunSet(std::shared_ptr<Wait> wait, std::shared_ptr<redisClient::Pool> pool,
                             std::vector<std::string> command) {
    auto reply = co_await pool->Run(std::move(command));
    if (!reply || reply->kind == redisClient::Reply::Kind::kError) {
        wait->result = Sighting::kUnchecked;
    } else {
        wait->result = reply->kind == redisClient::Reply::Kind::kNil ? Sighting::kRepeat : Sighting::kFirst;
    }
    wait->timer.cancel();
}

}  // namespace

bool IsOneShotEvent(std::string_view event) {
    static constexpr std::array<std::string_view, 7> kOnce{
        "impression", "start", "firstQuartile", "midpoint", "thirdQuartile", "complete", "creativeView"};
    for (std::string_view once : kOnce) {
        if (SameLetters(event, once)) {
            return true;
        }
    }
    return false;
}

std::string SeenKey(SeenKind kind, std::initializer_list<std::string_view> fields) {
    std::string data;
    for (std::string_view f : fields) {
        data += std::to_string(f.size());
        data += ':';
        data += f;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string key(KindPrefix(kind));
    for (unsigned i = 0; i < 16 && i < len; ++i) {
        key += kDigits[md[i] >> 4];
        key += kDigits[md[i] & 0xf];
    }
    return key;
}

asio::awaitable<Sighting> FirstSighting(const SeenSettings& settings, std::string key) {
    std::shared_ptr<redisClient::Pool> pool = settings.store ? settings.store->c : nullptr;
    if (!pool) {
        co_return Sighting::kUnchecked;
    }
    auto ex = co_await asio::this_coro::executor;
    auto wait = std::make_shared<Wait>(ex);
    wait->timer.expires_after(settings.wait);
    std::vector<std::string> command{"SET", std::move(key), "1", "NX", "EX", std::to_string(settings.ttl_seconds)};
    // Starts once this coroutine waits (co_spawn posts its start); resumes on `ex`.
    asio::co_spawn(ex, RunSet(wait, std::move(pool), std::move(command)), asio::detached);
    if (!wait->result) {
        co_await wait->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    }
    co_return wait->result.value_or(Sighting::kUnchecked);
}

}  // namespace service
