/*
 * Checks LeaseReplicated against hand-built WAIT and ROLE replies, one table row per outcome, so
 * the failover rule is exercised without a store.
 */
#include <gtest/gtest.h>

#include "ssp/redisClient/test_replies.h"
#include "ssp/rollup/rollup_lease.h"

namespace {

using redisClient::Reply;
using redisClient::testing::Array;
using redisClient::testing::Integer;
using redisClient::testing::Text;

// ROLE of a primary with `replicas` replicas.
Reply Primary(int replicas) {
    std::vector<Reply> list;
    for (int i = 0; i < replicas; ++i) {
        // Only the number of entries counts; ConnectedReplicas does not read the addresses or
        // offsets.
        list.push_back(Array({Text("10.0.0.2"), Text("6379"), Text("100")}));
    }
    return Array({Text("master"), Integer(100), Array(std::move(list))});
}

TEST(LeaseReplicated, AReplicaAcknowledgedOrNoneExists) {
    struct Case {
        const char* name;
        // nullopt stands for a WAIT that was not sent and reaches the function as a null pointer.
        std::optional<Reply> wait;
        Reply role;
        bool replicated;
    };
    // A WAIT answer of 0 gives false with one replica but true with none, because ROLE decides
    // once no acknowledgement came.
    const std::vector<Case> cases{
        {"acknowledged", Integer(1), Primary(1), true},
        {"acknowledged by one of two", Integer(1), Primary(2), true},
        {"not acknowledged", Integer(0), Primary(1), false},
        {"no replica", Integer(0), Primary(0), true},
        {"no replica, not waited for", std::nullopt, Primary(0), true},
        {"a replica appeared, not waited for", std::nullopt, Primary(1), false},
        {"WAIT refused", Reply{Reply::Kind::kError, "ERR", 0, {}}, Primary(1), false},
        {"not a primary", Integer(0), Array({Text("slave"), Text("10.0.0.1"), Integer(6379)}), false},
        {"unreadable ROLE", Integer(0), Text("master"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rollup::LeaseReplicated(c.wait ? &*c.wait : nullptr, c.role), c.replicated) << c.name;
    }
}

}  // namespace
