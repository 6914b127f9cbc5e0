#include "ssp/logger/line_writer.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace logger {

namespace {

constexpr auto kGatherInterval = std::chrono::milliseconds(2);
constexpr int kQuietPassesBeforeSleep = 500;  // about a second without lines
constexpr std::size_t kEarlyWriteBytes = 256 * 1024;

void WriteAll(int fd, const std::string& data) {
    std::size_t off = 0;
    while (off < data.size()) {
        ssize_t n = ::write(fd, data.data() + off, data.size() - off);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // nowhere left to report a broken diagnostics output
        }
        off += static_cast<std::size_t>(n);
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
        std::string batch;
        if (dropped_ > 0) {
            batch = "diagnostics queue full: " + std::to_string(dropped_) + " lines dropped\n";
            dropped_ = 0;
        }
        while (!queue_.empty()) {
            batch += queue_.front();
            queue_.pop_front();
        }
        queued_bytes_ = 0;
        writing_ = true;
        lock.unlock();
        WriteAll(fd_, batch);
        lock.lock();
        writing_ = false;
        if (queue_.empty()) {
            drained_.notify_all();
        }
    }
}

}  // namespace logger
