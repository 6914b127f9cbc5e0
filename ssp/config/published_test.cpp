#include "ssp/config/published.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

namespace {

// Each snapshot gives what was last published to it, read in turn on one thread
// with another of its type, and after a publish on another thread; one made
// where an earlier one was never gives the earlier one's.
TEST(Snapshot, EachGivesWhatWasLastPublishedToIt) {
    config::Snapshot<std::string> a;
    EXPECT_EQ(a.Current(), nullptr);
    a.Publish(std::make_shared<const std::string>("a1"));
    {
        config::Snapshot<std::string> b;
        EXPECT_EQ(b.Current(), nullptr);
        b.Publish(std::make_shared<const std::string>("b1"));
        EXPECT_EQ(*a.Current(), "a1");
        EXPECT_EQ(*b.Current(), "b1");
        std::thread([&] { a.Publish(std::make_shared<const std::string>("a2")); }).join();
        EXPECT_EQ(*b.Current(), "b1");
        EXPECT_EQ(*a.Current(), "a2");
    }
    config::Snapshot<std::string> c;  // possibly where b was
    EXPECT_EQ(c.Current(), nullptr);
    a.Publish(nullptr);
    EXPECT_EQ(a.Current(), nullptr);
}

TEST(Published, OneSnapshotPerType) {
    struct Rates {
        int usd = 0;
    };
    EXPECT_EQ(config::Published<Rates>::Current(), nullptr);
    config::Published<Rates>::Publish(std::make_shared<const Rates>(Rates{7}));
    std::thread([] { EXPECT_EQ(config::Published<Rates>::Current()->usd, 7); }).join();
    EXPECT_EQ(config::Published<Rates>::Current()->usd, 7);
}

}  // namespace
