#pragma once
// Integration tests only: runs the repository's scripts and the README's commands
// as a person would, from a shell or in a terminal, every wait bounded.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

using Environment = std::map<std::string, std::string>;

/// This process's environment without any ORVANE_* setting, as a newcomer's
/// shell has it; tests add what each command needs.
Environment EnvironmentWithoutSettings();

struct CommandResult {
    int status = -1;  // exit status, 128 + signal, or -1 when it ran out of time
    std::string out;
    std::string err;
};

/// Runs `command` with bash in `cwd` and `env`, standard output and error kept
/// apart and byte for byte. Past `limit` its process group is killed (status -1).
CommandResult RunCommand(const std::string& command, const Environment& env, const std::string& cwd,
                         std::chrono::milliseconds limit);

/// A command run with bash in a terminal of its own (a new session on a pseudo-
/// terminal, whose foreground process group it is), as typed at a prompt. Its
/// output is collected as it comes; Ctrl-C is the terminal's. Whatever of its
/// process group is left when the object goes is killed.
class TerminalProcess {
  public:
    TerminalProcess(const std::string& command, const Environment& env, const std::string& cwd);
    ~TerminalProcess();
    TerminalProcess(const TerminalProcess&) = delete;
    TerminalProcess& operator=(const TerminalProcess&) = delete;

    /// Everything written to the terminal so far.
    std::string Output() const;
    /// Waits until the output holds `text`; false when `limit` passed or the command ended first.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit) const;
    /// Types Ctrl-C: the terminal sends SIGINT to its foreground process group.
    void PressCtrlC();
    /// Exit status (128 + signal when killed) once it ended within `limit`.
    std::optional<int> WaitExit(std::chrono::milliseconds limit);
    /// The shell's process id, which is also its session and process group id.
    pid_t pid() const { return pid_; }

  private:
    void Read();

    pid_t pid_ = -1;
    int master_ = -1;
    std::optional<int> status_;
    mutable std::mutex mutex_;
    std::string output_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> closed_{false};
    std::thread reader_;
};

/// A process as /proc shows it: id and start time, which together name it even
/// once its id is reused.
struct ProcessId {
    pid_t pid = 0;
    unsigned long long start = 0;
    bool operator<(const ProcessId& o) const { return pid != o.pid ? pid < o.pid : start < o.start; }
};

/// The process `pid` names now; nullopt when there is none (or only its zombie).
std::optional<ProcessId> LiveProcess(pid_t pid);
/// Every live process whose session is `sid`.
std::vector<ProcessId> ProcessesOfSession(pid_t sid);
/// Whether that very process still runs (not merely its id).
bool StillRunning(const ProcessId& p);
/// The command line of `pid`, arguments joined with spaces; empty when gone.
std::string CommandLine(pid_t pid);

}  // namespace testsupport
