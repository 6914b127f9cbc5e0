#pragma once
// A bounded queue of finished lines drained by a thread of its own, so that a
// slow file or pipe never holds up the caller. When the queue is full, lines are
// dropped and counted; the count is reported once space returns.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

namespace logger {

class LineWriter {
public:
    LineWriter(int fd, std::size_t max_bytes);
    ~LineWriter();
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    void Write(std::string line);
    /// Waits until every queued line has been written (at most `timeout_ms`).
    void Flush(int timeout_ms);

private:
    void Run();

    int fd_;
    std::size_t max_bytes_;
    std::mutex mu_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::deque<std::string> queue_;
    std::size_t queued_bytes_ = 0;
    std::size_t dropped_ = 0;
    bool writing_ = false;
    bool idle_ = false;  // the writer thread sleeps and needs a wake-up
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace logger
