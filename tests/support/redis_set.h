#pragma once
// Integration tests only: the Sentinel set that scripts/test starts (a primary, a
// replica and three Sentinels, ORVANE_TEST_REDIS_*), and the means to kill, stop
// and restart its nodes.

#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ssp/redisClient/pool.h"
#include "ssp/redisClient/sentinel.h"
#include "tests/support/service_process.h"
#include "tests/support/test_database.h"
#include "tests/support/wait_for.h"

namespace testsupport {

class RedisSet {
  public:
    static std::optional<RedisSet> FromEnvironment() {
        RedisSet s;
        s.sentinels = SplitText(Env("ORVANE_TEST_REDIS_SENTINELS"), ',');
        s.nodes = SplitText(Env("ORVANE_TEST_REDIS_NODES"), ',');
        s.dir = Env("ORVANE_TEST_REDIS_SET_DIR");
        s.master = Env("ORVANE_TEST_REDIS_MASTER");
        s.user = Env("ORVANE_TEST_REDIS_USER");
        s.password = Env("ORVANE_TEST_REDIS_PASSWORD");
        s.default_password = Env("ORVANE_TEST_REDIS_DEFAULT_PASSWORD");
        s.sentinel_password = Env("ORVANE_TEST_REDIS_SENTINEL_PASSWORD");
        if (s.sentinels.size() != 3 || s.nodes.size() != 2 || s.dir.empty() || s.master.empty()) {
            return std::nullopt;
        }
        return s;
    }

    std::vector<std::string> sentinels, nodes;
    std::string dir, master, user, password, default_password, sentinel_password;

    /// "a,b,c": the value of ORVANE_REDIS_SENTINELS.
    std::string SentinelList() const {
        std::string out;
        for (const auto& s : sentinels) {
            out += (out.empty() ? "" : ",") + s;
        }
        return out;
    }

    /// Client settings that follow the set's primary, logged in as its ACL user.
    redisClient::Settings ClientSettings(int database) const {
        redisClient::Settings s;
        s.sentinels = sentinels;
        s.master = master;
        s.user = user;
        s.password = password;
        s.sentinel_password = sentinel_password;
        s.database = database;
        s.pool_size = 4;
        return s;
    }

    /// One command to one node, logged in as the ACL user; nullopt when it failed.
    std::optional<redisClient::Reply> AskNode(const std::string& node, std::vector<std::string> command) const {
        redisClient::Settings s;
        s.address = node;
        s.database = 0;
        s.user = user;
        s.password = password;
        s.connect_timeout = std::chrono::milliseconds(500);
        s.command_timeout = std::chrono::milliseconds(1000);
        return Ask(s, std::move(command));
    }

    /// The primary the first Sentinel that answers names.
    std::string Primary() const {
        for (const auto& sentinel : sentinels) {
            redisClient::Settings s;
            s.address = sentinel;
            s.database = 0;
            s.password = sentinel_password;
            s.connect_timeout = std::chrono::milliseconds(500);
            std::vector<std::string> command{"SENTINEL", "get-master-addr-by-name", master};
            if (auto reply = Ask(s, std::move(command))) {
                if (auto primary = redisClient::PrimaryFromSentinel(*reply)) {
                    return *primary;
                }
            }
        }
        return {};
    }

    std::string OtherNode(const std::string& node) const { return node == nodes[0] ? nodes[1] : nodes[0]; }

    /// "master" or "slave" as the node says; empty when it does not answer.
    std::string Role(const std::string& node) const {
        std::vector<std::string> command{"ROLE"};
        auto reply = AskNode(node, std::move(command));
        if (!reply || reply->kind != redisClient::Reply::Kind::kArray || reply->elements.empty()) {
            return {};
        }
        return reply->elements[0].text;
    }

    /// The Sentinels name a primary that says it is one, with the other node its
    /// connected replica: the set is whole again.
    bool WaitWhole(std::chrono::milliseconds limit) const {
        return WaitFor(
            [&] {
                const std::string primary = Primary();
                if (primary.empty() || Role(primary) != "master" || Role(OtherNode(primary)) != "slave") {
                    return false;
                }
                std::vector<std::string> command{"INFO", "replication"};
                auto info = AskNode(OtherNode(primary), std::move(command));
                return info && info->text.find("master_link_status:up") != std::string::npos;
            },
            limit, std::chrono::milliseconds(200));
    }

    bool Signal(const std::string& node, int signal) const {
        std::ifstream in(NodeDir(node) + "/redis.pid");
        pid_t pid = 0;
        if (!(in >> pid) || pid <= 0 || ::kill(pid, signal) != 0) {
            return false;
        }
        if (signal == SIGKILL) {
            WaitFor([&] { return Gone(pid); }, std::chrono::seconds(5), std::chrono::milliseconds(5));
        }
        return true;
    }

    /// Starts a node again from its configuration; the Sentinels make it a replica
    /// within seconds, or at once with `replicate` (REPLICAOF of the primary they name).
    bool Restart(const std::string& node, bool replicate = false) const {
        const std::string command = "redis-server " + NodeDir(node) + "/redis.conf >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0 ||
            !WaitFor([&] { return !Role(node).empty(); }, std::chrono::seconds(10))) {
            return false;
        }
        const std::string primary = Primary();
        if (!replicate || primary.empty() || primary == node) {
            return true;
        }
        const auto colon = primary.rfind(':');
        std::vector<std::string> replicaof{"REPLICAOF", primary.substr(0, colon), primary.substr(colon + 1)};
        return AskNode(node, std::move(replicaof)).has_value();
    }

  private:
    // Ended: no such process, or a zombie nobody reaps yet (daemons are children of init).
    static bool Gone(pid_t pid) {
        std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        if (!std::getline(stat, line)) {
            return true;
        }
        const auto close = line.rfind(')');
        return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
    }

    std::string NodeDir(const std::string& node) const {
        return dir + "/node" + node.substr(node.rfind(':') + 1);
    }

    static std::optional<redisClient::Reply> Ask(const redisClient::Settings& s, std::vector<std::string> command) {
        redisClient::Pool pool(s);
        boost::asio::io_context io;
        auto f = boost::asio::co_spawn(io, pool.Run(std::move(command)), boost::asio::use_future);
        io.run();
        auto reply = f.get();
        if (!reply) {
            return std::nullopt;
        }
        return *reply;
    }
};

}  // namespace testsupport
