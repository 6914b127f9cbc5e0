/*
 * Runs shell commands for tests in two ways and looks up processes in /proc. RunCommand forks bash
 * onto two pipes and collects both streams in one poll loop until they close or time runs out.
 * TerminalProcess forks it onto a pseudo-terminal instead, where a reader thread appends output
 * under a mutex while the owner searches it, types Ctrl-C or reaps the shell. Both build their
 * exec arguments before forking, because the child must not allocate memory. The lookups pair a
 * pid with its start time, so a reused pid is not mistaken for the old process.
 */
#include "tests/support/command.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace testsupport {

namespace {

using Clock = std::chrono::steady_clock;

// argv and envp for execve, kept alive by the strings they point into.
struct ExecArgs {
    std::vector<std::string> text;
    std::vector<std::string> env_text;
    std::vector<char*> argv;
    std::vector<char*> envp;

    ExecArgs(const std::string& command, const Environment& env) : text{"bash", "-c", command} {
        for (const auto& [k, v] : env) {
            env_text.push_back(k + "=" + v);
        }
        // Pointers are taken once the string vectors are complete: a later push_back could move
        // the strings and leave argv or envp dangling.
        for (auto& t : text) {
            argv.push_back(t.data());
        }
        argv.push_back(nullptr);
        for (auto& e : env_text) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
    }
};

// In the child, before exec: only async-signal-safe calls.
[[noreturn]] void Exec(const std::string& cwd, ExecArgs& args) {
    if (::chdir(cwd.c_str()) != 0) {
        ::_exit(126);
    }
    ::execve("/bin/bash", args.argv.data(), args.envp.data());
    ::_exit(127);
}

// A normal exit passes its code through; death by signal follows the shell's convention, so
// SIGKILL (9) gives 137.
int StatusOf(int wait_status) {
    return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// The fields of /proc/<pid>/stat after the command name; empty when there is none.
std::vector<std::string> StatFields(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) {
        return {};
    }
    // The command name stands in parentheses and may itself hold blanks or ")", so the split
    // starts after the last one: "7 (a) b) S 1" yields S and 1.
    const auto close = line.rfind(')');
    if (close == std::string::npos) {
        return {};
    }
    std::istringstream rest(line.substr(close + 1));
    std::vector<std::string> fields;
    for (std::string f; rest >> f;) {
        fields.push_back(f);
    }
    return fields;
}

// Indexes into StatFields: state is field 3 of stat(5), session 6, start time 22.
constexpr std::size_t kState = 0;
// An index is the stat(5) field number minus 3, because the pid and the name are cut off: 6 - 3 =
// 3 and 22 - 3 = 19.
constexpr std::size_t kSession = 3;
constexpr std::size_t kStart = 19;

}  // namespace

Environment EnvironmentWithoutSettings() {
    Environment env;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq == std::string::npos || entry.starts_with("ORVANE_")) {
            continue;
        }
        env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    return env;
}

CommandResult RunCommand(const std::string& command, const Environment& env, const std::string& cwd,
                         std::chrono::milliseconds limit) {
    int out[2];
    int err[2];
    // Close-on-exec keeps the original pipe ends out of bash, while the dup2 copies on 1 and 2
    // lack the flag and survive. The parent closes its write ends too, since a read reports end of
    // file only when no writer is left.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    ExecArgs args(command, env);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::setpgid(0, 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        Exec(cwd, args);
    }
    ::close(out[1]);
    ::close(err[1]);
    CommandResult result;
    const auto end = Clock::now() + limit;
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open = 2;
    bool late = false;
    while (open > 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) {
            late = true;
            break;
        }
        // A failed poll, for instance one interrupted by a signal, is retried with the time that
        // remains. A timeout returns 0 with no events set, and the next round then marks the run
        // late.
        if (::poll(fds, 2, static_cast<int>(left)) < 0) {
            continue;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buf[8192];
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<std::size_t>(n));
            } else {
                ::close(fds[i].fd);
                // poll ignores a negative descriptor, so a finished stream can stay in the array.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    for (auto& f : fds) {
        if (f.fd >= 0) {
            ::close(f.fd);
        }
    }
    // The child made itself a group leader, so the negative pid also reaches processes bash
    // started. The kill comes before waitpid, which would otherwise wait for a command that is
    // still running.
    if (late) {
        ::kill(-pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    result.status = late ? -1 : StatusOf(status);
    return result;
}

TerminalProcess::TerminalProcess(const std::string& command, const Environment& env, const std::string& cwd) {
    ExecArgs args(command, env);
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ < 0) {
        throw std::runtime_error(std::string("forkpty failed: ") + std::strerror(errno));
    }
    if (pid_ == 0) {
        Exec(cwd, args);
    }
    reader_ = std::thread([this] { Read(); });
}

TerminalProcess::~TerminalProcess() {
    // An empty status_ means the shell has not been reaped, so pid_ cannot have been reused and
    // the signal goes to its own group.
    if (!status_) {
        ::kill(-pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    // The reader must be gone before master_ is closed, since it polls and reads that descriptor;
    // its 100 ms poll timeout lets it notice stop_ without new output.
    stop_ = true;
    reader_.join();
    ::close(master_);
}

void TerminalProcess::Read() {
    pollfd fd{master_, POLLIN, 0};
    while (!stop_) {
        if (::poll(&fd, 1, 100) <= 0) {
            continue;
        }
        char buf[8192];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) {
            // EIO once no process holds the terminal any more
            closed_ = true;
            return;
        }
        std::lock_guard lock(mutex_);
        output_.append(buf, static_cast<std::size_t>(n));
    }
}

std::string TerminalProcess::Output() const {
    std::lock_guard lock(mutex_);
    return output_;
}

bool TerminalProcess::WaitForOutput(const std::string& text, std::chrono::milliseconds limit) const {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (Output().find(text) != std::string::npos) {
            return true;
        }
        // closed_ is set after the last append, so one more search catches text that arrived
        // between the first search and the flag.
        if (closed_) {
            return Output().find(text) != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

void TerminalProcess::PressCtrlC() {
    const char ctrl_c = 0x03;
    if (::write(master_, &ctrl_c, 1) != 1) {
        throw std::runtime_error("cannot write to the terminal");
    }
}

std::optional<int> TerminalProcess::WaitExit(std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    // A status once reaped is kept, so later calls return it without a second waitpid; a limit of
    // zero still checks once.
    while (!status_) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = StatusOf(status);
            break;
        }
        if (Clock::now() >= end) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return status_;
}

std::optional<ProcessId> LiveProcess(pid_t pid) {
    const auto fields = StatFields(pid);
    // The size check guards the index 19 used below and also covers a missing stat file, which
    // gives no fields.
    if (fields.size() <= kStart || fields[kState] == "Z" || fields[kState] == "X") {
        return std::nullopt;
    }
    return ProcessId{pid, std::stoull(fields[kStart])};
}

std::vector<ProcessId> ProcessesOfSession(pid_t sid) {
    std::vector<ProcessId> found;
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) {
        return found;
    }
    while (const dirent* entry = ::readdir(dir)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // Names such as "self" parse to 0, and a name with trailing letters leaves end short of
        // the terminator; both are skipped.
        if (pid <= 0 || *end != '\0') {
            continue;
        }
        const auto fields = StatFields(static_cast<pid_t>(pid));
        if (fields.size() > kStart && fields[kSession] == std::to_string(sid)) {
            if (auto p = LiveProcess(static_cast<pid_t>(pid))) {
                found.push_back(*p);
            }
        }
    }
    ::closedir(dir);
    return found;
}

bool StillRunning(const ProcessId& p) {
    auto now = LiveProcess(p.pid);
    return now && now->start == p.start;
}

std::string CommandLine(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (char& c : text) {
        // The file ends each argument with a NUL, so sleep and 5 become "sleep 5 " before the
        // trailing blank is trimmed.
        if (c == '\0') {
            c = ' ';
        }
    }
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

}  // namespace testsupport
