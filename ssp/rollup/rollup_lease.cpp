#include "ssp/rollup/rollup_lease.h"

#include <openssl/rand.h>
#include <unistd.h>

#include <optional>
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

// Replicas the primary has connected, from its answer to ROLE ("master", offset,
// [[host, port, offset], ...]); nullopt for any other answer.
std::optional<std::size_t> ConnectedReplicas(const Reply& role) {
    if (role.kind != Reply::Kind::kArray || role.elements.size() < 3 || role.elements[0].text != "master" ||
        role.elements[2].kind != Reply::Kind::kArray) {
        return std::nullopt;
    }
    return role.elements[2].elements.size();
}

}  // namespace

bool LeaseReplicated(const Reply* wait, const Reply& role) {
    if (wait != nullptr && wait->kind == Reply::Kind::kInteger && wait->integer >= 1) {
        return true;
    }
    // A primary without replicas has none that a failover could promote.
    auto replicas = ConnectedReplicas(role);
    return replicas && *replicas == 0;
}

RollupLease::RollupLease(std::shared_ptr<redisClient::Pool> store, std::chrono::milliseconds length,
                         std::string key, std::chrono::milliseconds confirm)
    : store_(std::move(store)), length_(length), key_(std::move(key)), confirm_(confirm) {}

asio::awaitable<RollupLease::Take> RollupLease::Acquire(std::string& error) {
    if (!store_) {
        co_return last_ = Take::kHeld;
    }
    token_ = NewToken();
    std::vector<std::string> args{"SET", key_, token_, "NX", "PX", std::to_string(length_.count())};
    if (store_->follows_sentinels()) {
        co_return last_ = co_await AcquireReplicated(std::move(args), error);
    }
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
    if (store_->follows_sentinels()) {
        auto commands = WithWait(std::move(args));
        auto replies = co_await store_->RunOnOneConnection(std::move(commands));
        co_return replies && (*replies)[0].kind == Reply::Kind::kInteger && (*replies)[0].integer == 1 &&
            Replicated(*replies);
    }
    auto reply = co_await store_->Run(std::move(args));
    co_return reply && reply->kind == Reply::Kind::kInteger && reply->integer == 1;
}

// The write, WAIT for one replica's acknowledgement, and ROLE. Without a replica
// at the last look, WAIT would only sit out its time: then the write and ROLE.
std::vector<std::vector<std::string>> RollupLease::WithWait(std::vector<std::string> write) const {
    std::vector<std::vector<std::string>> commands;
    commands.push_back(std::move(write));
    if (replicas_ > 0) {
        commands.push_back({"WAIT", "1", std::to_string(confirm_.count())});
    }
    commands.push_back({"ROLE"});
    return commands;
}

bool RollupLease::Replicated(const std::vector<Reply>& replies) {
    const Reply& role = replies.back();
    const Reply* wait = replies.size() == 3 ? &replies[1] : nullptr;
    replicas_ = ConnectedReplicas(role).value_or(1);
    return LeaseReplicated(wait, role);
}

asio::awaitable<RollupLease::Take> RollupLease::AcquireReplicated(std::vector<std::string> set,
                                                                  std::string& error) {
    auto commands = WithWait(std::move(set));
    auto replies = co_await store_->RunOnOneConnection(std::move(commands));
    if (!replies) {
        error = replies.error().message();
        co_return Take::kFailed;
    }
    const Reply& taken = (*replies)[0];
    if (taken.kind == Reply::Kind::kNil) {
        co_return Take::kBusy;
    }
    if (taken.kind != Reply::Kind::kStatus) {
        error = taken.kind == Reply::Kind::kError ? taken.text : "unexpected reply";
        co_return Take::kFailed;
    }
    if (!Replicated(*replies)) {
        // Held on the primary alone, it would be lost with it; given back, the next run tries again.
        co_await Release();
        error = "no replica acknowledged the lease";
        co_return Take::kFailed;
    }
    co_return Take::kHeld;
}

asio::awaitable<void> RollupLease::Release() {
    if (!store_) {
        co_return;
    }
    std::vector<std::string> args{"EVAL", kReleaseScript, "1", key_, token_};
    co_await store_->Run(std::move(args));
}

}  // namespace rollup
