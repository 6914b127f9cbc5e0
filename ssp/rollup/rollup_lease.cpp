#include "ssp/rollup/rollup_lease.h"

#include <openssl/rand.h>
#include <unistd.h>

#include <vector>

namespace rollup {

namespace asio = boost::asio;
using redisClient::Reply;

namespace {

// Both act only while the key still holds the caller's token.
constexpr const char* kExtendScript =
    "if redis.call('get', KEYS[1]) == ARGV[1] then return redis.call('pexpire', KEYS[1], ARGV[2]) "
    "else return 0 end";
constexpr const char* kReleaseScript =
    "if redis.call('get', KEYS[1]) == ARGV[1] then return redis.call('del', KEYS[1]) else return 0 end";

// Random, so no two runs anywhere share one; host and process make a held
// lease traceable to its holder.
std::string NewToken() {
    unsigned char bytes[16];
    RAND_bytes(bytes, sizeof bytes);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (unsigned char b : bytes) {
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    return token + " " + host + " " + std::to_string(::getpid());
}

}  // namespace

RollupLease::RollupLease(std::shared_ptr<redisClient::Pool> store, std::chrono::milliseconds length,
                         std::string key)
    : store_(std::move(store)), length_(length), key_(std::move(key)) {}

asio::awaitable<RollupLease::Take> RollupLease::Acquire(std::string& error) {
    if (!store_) {
        co_return last_ = Take::kHeld;
    }
    token_ = NewToken();
    std::vector<std::string> args{"SET", key_, token_, "NX", "PX", std::to_string(length_.count())};
    auto reply = co_await store_->Run(std::move(args));
    if (!reply) {
        error = reply.error().message();
        co_return last_ = Take::kFailed;
    }
    if (reply->kind == Reply::Kind::kNil) {
        co_return last_ = Take::kBusy;
    }
    if (reply->kind != Reply::Kind::kStatus) {
        error = reply->kind == Reply::Kind::kError ? reply->text : "unexpected reply";
        co_return last_ = Take::kFailed;
    }
    co_return last_ = Take::kHeld;
}

asio::awaitable<bool> RollupLease::Extend() {
    if (!store_) {
        co_return true;
    }
    std::vector<std::string> args{"EVAL", kExtendScript, "1", key_, token_, std::to_string(length_.count())};
    auto reply = co_await store_->Run(std::move(args));
    co_return reply && reply->kind == Reply::Kind::kInteger && reply->integer == 1;
}

asio::awaitable<void> RollupLease::Release() {
    if (!store_) {
        co_return;
    }
    std::vector<std::string> args{"EVAL", kReleaseScript, "1", key_, token_};
    co_await store_->Run(std::move(args));
}

}  // namespace rollup
