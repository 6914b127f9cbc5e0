#include "ssp/logger/line_writer.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace logger {

namespace {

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

void LineWriter::Write(std::string line) {
    bool wake = false;
    {
        std::lock_guard lock(mu_);
        if (queued_bytes_ + line.size() > max_bytes_) {
            ++dropped_;
            return;
        }
        queued_bytes_ += line.size();
        queue_.push_back(std::move(line));
        // a busy writer picks the line up on its next pass: no futex call per line
        wake = idle_;
        idle_ = false;
    }
    if (wake) {
        wake_.notify_one();
    }
}

void LineWriter::Flush(int timeout_ms) {
    std::unique_lock lock(mu_);
    drained_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                      [this] { return queue_.empty() && !writing_; });
}

void LineWriter::Run() {
    std::unique_lock lock(mu_);
    for (;;) {
        while (!stop_ && queue_.empty()) {
            idle_ = true;
            wake_.wait(lock);
        }
        idle_ = false;
        if (queue_.empty() && stop_) {
            return;
        }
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
