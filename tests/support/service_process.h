#pragma once
// Starts the real service binary for integration tests, with its own workspace,
// free ports and the private Redis/ClickHouse that scripts/test exported.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

/// A TCP port on 127.0.0.1 that nothing listens on right now.
unsigned short FreePort();

/// True when something accepts TCP connections on 127.0.0.1:port.
bool PortOpen(unsigned short port);

std::string MakeTempDir(const std::string& prefix);

/// Environment variable or empty.
std::string Env(const char* name);

class ServiceProcess {
public:
    /// Settings every test needs: workspace with a log folder, free ports, test
    /// secrets and the test certificate folder. Tests change `env` before Start().
    ServiceProcess();
    ~ServiceProcess();

    std::map<std::string, std::string> env;
    std::string workspace;
    unsigned short http_port;
    unsigned short https_port;
    unsigned short admin_port;  // the admin listener, on 127.0.0.1

    /// Starts the binary with `env` (plus PATH and HOME) and `args`; the child's
    /// stdout and stderr go to files in the workspace.
    void Start(const std::string& binary, const std::vector<std::string>& args = {});
    /// Waits until both public ports accept connections, and the admin port when
    /// `env` still has it at `admin_port`, or the process ends.
    bool WaitReady(std::chrono::milliseconds limit = std::chrono::seconds(20));
    /// Exit status once the process ended within `limit`, nullopt otherwise.
    std::optional<int> WaitExit(std::chrono::milliseconds limit);
    void Stop();
    /// SIGKILL, as a crash would end it; waits until it is gone.
    void Kill();
    /// The running child's process id; -1 once it ended.
    pid_t pid() const { return pid_; }

    std::string Stdout() const;
    std::string Stderr() const;
    std::string ServiceLog() const;

private:
    pid_t pid_ = -1;
};

}  // namespace testsupport
