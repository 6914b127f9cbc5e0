#include "ssp/logger/line_writer.h"

#include <pthread.h>
#include <sched.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <vector>

namespace logger {

namespace {

constexpr auto kGatherInterval = std::chrono::milliseconds(2);
constexpr int kQuietPassesBeforeSleep = 500;  // about a second without lines
constexpr std::size_t kEarlyWriteBytes = 256 * 1024;

// Writes the lines in order with as few system calls as the kernel allows.
void WriteAll(int fd, const std::deque<std::string>& lines) {
    std::vector<iovec> iov;
    iov.reserve(std::min<std::size_t>(lines.size(), IOV_MAX));
    auto next = lines.begin();
    std::size_t skip = 0;  // bytes of *next already written
    while (next != lines.end()) {
        iov.clear();
        std::size_t off = skip;
        for (auto it = next; it != lines.end() && iov.size() < IOV_MAX; ++it, off = 0) {
            iov.push_back({const_cast<char*>(it->data()) + off, it->size() - off});
        }
        ssize_t n = ::writev(fd, iov.data(), static_cast<int>(iov.size()));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;  // nowhere left to report a broken diagnostics output
        }
        auto left = static_cast<std::size_t>(n);
        while (next != lines.end() && left >= next->size() - skip) {
            left -= next->size() - skip;
            skip = 0;
            ++next;
        }
        skip += left;
    }
}

}  // namespace

LineWriter::LineWriter(int fd, std::size_t max_bytes)
    : fd_(fd), max_bytes_(max_bytes), thread_([this] { Run(); }) {}

LineWriter::~LineWriter() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
        idle_ = false;
    }
    wake_.notify_one();
    thread_.join();
}

std::uint64_t LineWriter::DroppedTotal() {
    std::lock_guard lock(mu_);
    return dropped_total_;
}

void LineWriter::Write(std::string line) {
    bool wake = false;
    {
        std::lock_guard lock(mu_);
        if (queued_bytes_ + line.size() > max_bytes_) {
            ++dropped_;
            ++dropped_total_;
            return;
        }
        bool backlog = queued_bytes_ < kEarlyWriteBytes && queued_bytes_ + line.size() >= kEarlyWriteBytes;
        queued_bytes_ += line.size();
        queue_.push_back(std::move(line));
        wake = idle_ || backlog;
        idle_ = false;
    }
    if (wake) {
        wake_.notify_one();
    }
}

void LineWriter::Flush(int timeout_ms) {
    std::unique_lock lock(mu_);
    ++flush_waiters_;
    wake_.notify_one();
    drained_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                      [this] { return queue_.empty() && !writing_; });
    --flush_waiters_;
}

void LineWriter::Run() {
    // Batch scheduling: a woken writer never preempts a request being served.
    sched_param param{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
    pthread_setname_np(pthread_self(), "log-writer");

    std::unique_lock lock(mu_);
    int quiet_passes = 0;
    for (;;) {
        wake_.wait_for(lock, kGatherInterval, [this] {
            return stop_ || queued_bytes_ >= kEarlyWriteBytes || (flush_waiters_ > 0 && !queue_.empty());
        });
        if (queue_.empty()) {
            if (stop_) {
                return;
            }
            if (++quiet_passes < kQuietPassesBeforeSleep) {
                continue;
            }
            // A quiet spell: sleep until a caller's line wakes us.
            idle_ = true;
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            idle_ = false;
            if (queue_.empty()) {
                return;
            }
        }
        quiet_passes = 0;
        // Taken whole under the lock and written outside it, so callers never wait
        // while a batch is copied or written.
        std::deque<std::string> batch;
        batch.swap(queue_);
        if (dropped_ > 0) {
            batch.push_front("diagnostics queue full: " + std::to_string(dropped_) + " lines dropped\n");
            dropped_ = 0;
        }
        queued_bytes_ = 0;
        writing_ = true;
        lock.unlock();
        WriteAll(fd_, batch);
        batch.clear();
        lock.lock();
        writing_ = false;
        if (queue_.empty()) {
            drained_.notify_all();
        }
    }
}

}  // namespace logger
