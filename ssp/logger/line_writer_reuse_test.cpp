// A thread that keeps writing lines reuses the buffers the writer thread hands
// back: once warmed up, a line costs a copy and no allocation. This binary counts
// the allocations of the calling thread with a replaced operator new, which is
// why the test has a file of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include "ssp/logger/line_writer.h"
#include "ssp/logger/logger.h"

namespace {

thread_local bool counting = false;
thread_local std::size_t allocations = 0;

}  // namespace

void* operator new(std::size_t n) {
    if (counting) {
        ++allocations;
    }
    if (void* p = std::malloc(n == 0 ? 1 : n)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

TEST(LineWriter, AThreadsLinesReuseItsBuffersOnceWarm) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::size_t received = 0;
    std::thread reader([&] {
        char buf[4096];
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) {
            received += static_cast<std::size_t>(n);
        }
    });
    const std::string line(99, 'x');
    constexpr int kRounds = 8;
    constexpr int kLinesPerRound = 200;
    std::size_t warm_allocations = 0;
    {
        logger::LineWriter writer(fds[1], 16u << 20);
        for (int round = 0; round < kRounds; ++round) {
            allocations = 0;
            counting = true;
            for (int i = 0; i < kLinesPerRound; ++i) {
                writer.Write(line);
            }
            counting = false;
            // The first rounds grow the two buffers a thread has in turn.
            if (round >= 2) {
                warm_allocations += allocations;
            }
            writer.Flush(5000);
        }
    }
    ::close(fds[1]);
    reader.join();
    ::close(fds[0]);
    EXPECT_EQ(received, line.size() * kRounds * kLinesPerRound);
    EXPECT_EQ(warm_allocations, 0u);
}

// The same for whole entries: escaping, the rate and the joining add no
// allocation for ordinary values, and none for a value that needs escaping.
TEST(Logger, OrdinaryEntriesCostNoAllocationOnceWarm) {
    logger::SetLimits({.stdout_rate = 0});
    const std::string zone = "12";
    std::size_t warm_allocations = 0;
    for (int round = 0; round < 6; ++round) {
        allocations = 0;
        counting = true;
        for (int i = 0; i < 50; ++i) {
            logger::Out("zoneid", zone, "bidderid", 7, "requestid", std::string_view("00000000-0000-4000"), 0.25);
            logger::Out("key", "a\nb\x1b\xff");
        }
        counting = false;
        if (round >= 2) {
            warm_allocations += allocations;
        }
        logger::Flush(5000);
    }
    logger::SetLimits({});
    EXPECT_EQ(warm_allocations, 0u);
}
