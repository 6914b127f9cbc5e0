#pragma once
// A bounded queue of finished lines drained by a thread of its own, so that a
// slow file or pipe never holds up the caller. When the queue is full, lines are
// dropped and counted; the count is reported once space returns.
//
// A busy service logs thousands of lines a second. The thread collects what has
// queued every couple of milliseconds instead of being woken per line, so a
// caller pays no wake-up system call and is never preempted by the writer; only
// a writer asleep after a quiet second, a large backlog or a flush is woken.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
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
    /// Lines dropped since the writer started.
    std::uint64_t DroppedTotal();

private:
    void Run();

    int fd_;
    std::size_t max_bytes_;
    std::mutex mu_;
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::deque<std::string> queue_;
    std::size_t queued_bytes_ = 0;
    std::size_t dropped_ = 0;  // not reported yet
    std::uint64_t dropped_total_ = 0;
    bool writing_ = false;
    bool idle_ = false;  // the writer thread sleeps until woken
    int flush_waiters_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace logger
