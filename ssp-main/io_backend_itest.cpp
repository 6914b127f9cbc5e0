// Where the kernel refuses io_uring (a container's seccomp profile, the sysctl
// kernel.io_uring_disabled), the programs say so and end, instead of failing at
// their first socket. The refusal is made real with a seccomp filter installed
// in the child just before it runs the program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/detail/config.hpp>
#include <chrono>
#include <cstddef>
#include <string>

namespace {

struct Ended {
    int status = -1;  // exit status, or -1 when it did not end in time
    std::string err;
};

// Runs `binary` (no arguments, an empty environment) with io_uring_setup
// answering EPERM, as Docker's default profile does.
Ended RunWithoutIoUring(const char* binary) {
    int err[2];
    if (::pipe2(err, O_CLOEXEC) != 0) {
        return {};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(err[1], 2);
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_io_uring_setup, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
            ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
            ::_exit(120);
        }
        char* const argv[] = {const_cast<char*>(binary), nullptr};
        char* const envp[] = {nullptr};
        ::execve(binary, argv, envp);
        ::_exit(121);
    }
    ::close(err[1]);
    Ended ended;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    char buf[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd fd{err[0], POLLIN, 0};
        if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        const ssize_t n = ::read(err[0], buf, sizeof buf);
        if (n <= 0) {
            break;
        }
        ended.err.append(buf, static_cast<std::size_t>(n));
    }
    ::close(err[0]);
    int status = 0;
    for (int i = 0; i < 100 && ::waitpid(pid, &status, WNOHANG) == 0; ++i) {
        ::usleep(20'000);
    }
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return ended;
    }
    ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return ended;
}

TEST(IoBackend, EveryProgramSaysWhenTheKernelRefusesIoUring) {
#if !defined(BOOST_ASIO_HAS_IO_URING_AS_DEFAULT)
    GTEST_SKIP() << "built on epoll (ORVANE_IO_URING=OFF)";
#endif
    const std::string refused = "io_uring is not available to this process (Operation not permitted): ";
    const struct {
        const char* binary;
        int status;
        std::string begins;  // after the log's time stamp, for the service
    } cases[] = {
        {ORVANE_SSP_BINARY, 2, refused},
        {ORVANE_ROLLUP_BINARY, 1, "orvane-rollup: " + refused},
        {ORVANE_REPORT_BINARY, 1, "orvane-report: " + refused},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.binary);
        const Ended ended = RunWithoutIoUring(c.binary);
        EXPECT_EQ(ended.status, c.status) << ended.err;
        EXPECT_NE(ended.err.find(c.begins), std::string::npos) << ended.err;
        EXPECT_NE(ended.err.find("ORVANE_IO_URING=OFF"), std::string::npos) << ended.err;
        EXPECT_EQ(ended.err.find("terminate called"), std::string::npos) << ended.err;
    }
}

}  // namespace
