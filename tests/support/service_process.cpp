#include "tests/support/service_process.h"

#include <arpa/inet.h>
#include <sys/stat.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/http_client.h"

namespace testsupport {

namespace {

// A file that cannot be opened gives empty text, the same as an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

sockaddr_in Loopback(unsigned short port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return addr;
}

}  // namespace

unsigned short FreePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Port 0 lets the kernel choose a free port, which getsockname reads back. Once the socket is
    // closed nothing reserves that port until the service binds it.
    sockaddr_in addr = Loopback(0);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

bool PortOpen(unsigned short port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = Loopback(port);
    // The probe is a real connection, closed without sending a byte, so the listener sees one for
    // each call.
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    return ok;
}

std::string MakeTempDir(const std::string& prefix) {
    std::string base = Env("ORVANE_TEST_TMP");
    if (base.empty()) {
        base = "/tmp";
    }
    std::string tmpl = base + "/" + prefix + "XXXXXX";
    // mkdtemp writes the chosen name over the six X characters in place, so it needs a writable
    // copy ending in a null byte. Removing the folder is left to the caller.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (::mkdtemp(buf.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    return buf.data();
}

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

ServiceProcess::ServiceProcess() {
    workspace = MakeTempDir("ssp-");
    ::mkdir((workspace + "/log").c_str(), 0755);
    // Each FreePort frees its port before the next asks, so the kernel may hand
    // the same one out twice; the service refuses an admin port that is public.
    http_port = FreePort();
    do {
        https_port = FreePort();
    } while (https_port == http_port);
    do {
        admin_port = FreePort();
    } while (admin_port == http_port || admin_port == https_port);
    env["ORVANE_WORKSPACE"] = workspace;
    env["ORVANE_HTTP_PORT"] = std::to_string(http_port);
    env["ORVANE_HTTPS_PORT"] = std::to_string(https_port);
    env["ORVANE_ADMIN_ADDR"] = "127.0.0.1:" + std::to_string(admin_port);
    env["ORVANE_AUCTION_PRICE_KEY"] = "auctionkey123";
    env["ORVANE_OPENRTB_PRICE_KEY"] = "openrtbkey456";
    env["ORVANE_LINK_KEY"] = "test-link-key";
    env["ORVANE_TLS_DIR"] = Env("ORVANE_TEST_TLS_DIR");
    // The tests' stand-in bidders (and the notice URLs they answer with) listen
    // on 127.0.0.1 and ::1, which the service refuses to call unless listed.
    env["ORVANE_DSP_ALLOW"] = "127.0.0.1,::1";
    // The child does not inherit this process's environment, so these settings must be copied into
    // env to reach it; unset ones are left out.
    for (const char* name : {"ORVANE_REDIS_ADDR", "ORVANE_CLICKHOUSE_ADDR", "ORVANE_CLICKHOUSE_DATABASE"}) {
        if (auto v = Env(name); !v.empty()) {
            env[name] = v;
        }
    }
}

ServiceProcess::~ServiceProcess() { Stop(); }

void ServiceProcess::Start(const std::string& binary, const std::vector<std::string>& args) {
    std::vector<std::string> env_text;
    // The sanitizers' settings too, so a sanitizer build's service reports where its tests ask.
    for (const char* keep : {"PATH", "HOME", "TZ", "ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        // A name that a test put into env wins over the inherited value and is not listed twice.
        if (auto v = Env(keep); !v.empty() && !env.count(keep)) {
            env_text.push_back(std::string(keep) + "=" + v);
        }
    }
    for (const auto& [k, v] : env) {
        env_text.push_back(k + "=" + v);
    }
    // The pointers refer into the strings of env_text, so they are taken only after its last
    // push_back: growing the vector could move the strings and leave them dangling. The same holds
    // for argv_text below.
    std::vector<char*> envp;
    for (auto& e : env_text) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> argv_text{binary};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argv_text) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::string out = workspace + "/stdout.txt";
    std::string err = workspace + "/stderr.txt";
    // The argument and environment lists are built before the fork, which leaves the child little
    // to do before execve. That call returns only on failure, so a binary that cannot be run shows
    // up as exit status 127, not as an error from Start.
    pid_ = ::fork();
    if (pid_ == 0) {
        ::freopen(out.c_str(), "w", stdout);
        ::freopen(err.c_str(), "w", stderr);
        ::execve(binary.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
}

bool ServiceProcess::WaitReady(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    // The admin listener opens after the public ports: a test may call it at once.
    const auto admin = env.find("ORVANE_ADMIN_ADDR");
    const bool wait_admin = admin != env.end() && admin->second == "127.0.0.1:" + std::to_string(admin_port);
    // An open port is not yet an answer: after a killed copy on the same ports, the
    // kernel keeps that copy's listening sockets in the port's group for a while,
    // and the connections it hands them are reset. Ready is when this copy answers.
    const auto answers = [](unsigned short port, const char* target) {
        // The answer is read to the end: a kept connection would end only at its idle limit.
        return ExchangeWithin(port, Request("GET", target, {}, "HTTP/1.1", "Connection: close\r\n"),
                              std::chrono::seconds(2))
            .has_value();
    };
    while (std::chrono::steady_clock::now() < end) {
        if (PortOpen(https_port) && answers(http_port, "/") && (!wait_admin || answers(admin_port, "/healthz"))) {
            return true;
        }
        int status = 0;
        if (pid_ > 0 && ::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::optional<int> ServiceProcess::WaitExit(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0 && std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            // A death by signal is reported as a shell does: SIGKILL, number 9, gives 137.
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

void ServiceProcess::Stop() {
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGTERM);
    // WaitExit has already collected the child and reset pid_ if it ended in time. The test is for
    // a value, so exit status 0 counts as ended too.
    if (!WaitExit(std::chrono::seconds(15))) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
}

void ServiceProcess::Kill() {
    if (pid_ <= 0) {
        return;
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    // Makes the Stop call in the destructor do nothing after a Kill.
    pid_ = -1;
}

// Each call reads the file afresh, so a running service may not have written its latest output
// yet.
std::string ServiceProcess::Stdout() const { return ReadFile(workspace + "/stdout.txt"); }
std::string ServiceProcess::Stderr() const { return ReadFile(workspace + "/stderr.txt"); }
std::string ServiceProcess::ServiceLog() const { return ReadFile(workspace + "/log/ssp.log"); }

}  // namespace testsupport
