/*
 * Stops a running server through the pid in its pid file and starts it again with the same
 * configuration. FromEnvironment hands out the object, or none when either variable is unset;
 * StopServer and StartServer then poll until the change has taken effect, giving up after 300
 * tries 100 ms apart.
 */
#pragma once
// Integration tests only: stopping and restarting the private ClickHouse server
// that scripts/test started (ORVANE_TEST_CLICKHOUSE_CONFIG / _PIDFILE).

#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "ssp/clickConnect/test_query.h"

namespace testsupport {

// Restarts the test server with the command the test environment gives.
class ServerControl {
  public:
    static std::optional<ServerControl> FromEnvironment() {
        const char* config = std::getenv("ORVANE_TEST_CLICKHOUSE_CONFIG");
        const char* pidfile = std::getenv("ORVANE_TEST_CLICKHOUSE_PIDFILE");
        if (config == nullptr || pidfile == nullptr) {
            return std::nullopt;
        }
        return ServerControl(config, pidfile);
    }

    bool StopServer() {
        std::ifstream in(pidfile_);
        pid_t pid = 0;
        // A pid of 0 or below would make kill signal a whole process group, so such a value is
        // refused like an unreadable file.
        if (!(in >> pid) || pid <= 0 || ::kill(pid, SIGTERM) != 0) {
            return false;
        }
        for (int i = 0; i < 300; ++i) {
            // Signal 0 delivers nothing and just tests whether the pid still exists.
            if (::kill(pid, 0) != 0) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    bool StartServer() {
        const std::string command = "clickhouse-server --config-file=" + config_ + " --pid-file=" + pidfile_ +
                                    " --daemon >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) {
            return false;
        }
        // A launched daemon does not necessarily answer queries yet, hence the wait for SELECT 1.
        for (int i = 0; i < 300; ++i) {
            if (clickConnect::testing::QueryTsv("SELECT 1") == "1\n") {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

  private:
    ServerControl(std::string config, std::string pidfile)
        : config_(std::move(config)), pidfile_(std::move(pidfile)) {}
    std::string config_;
    std::string pidfile_;
};

}  // namespace testsupport
