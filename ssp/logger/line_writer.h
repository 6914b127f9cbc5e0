#pragma once
// Lines handed over by many threads, written by a thread of its own, so that a
// slow file or pipe never holds up the caller. When more than the limit waits,
// lines are dropped and counted; the count is reported once space returns.
//
// A busy service logs thousands of lines a second. Each calling thread appends
// its lines to a buffer of its own, which only it and the writer thread touch:
// callers never wait for each other, and a line costs a copy into a buffer that
// is reused, not an allocation the writer thread frees. The writer collects the
// buffers every couple of milliseconds instead of being woken per line; only a
// writer asleep after a quiet second, a large backlog or a flush is woken.
// Lines of one thread keep their order; lines of different threads may come in
// any order, each whole.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace logger {

class LineWriter {
public:
    /// Lines of the writer's own, asked for on every pass of its thread (about
    /// every couple of milliseconds while lines come): appends them to the text
    /// and returns whether it will have more later, which keeps the thread awake.
    using Tick = std::function<bool(std::string& text)>;

    LineWriter(int fd, std::size_t max_bytes, Tick tick = {});
    ~LineWriter();
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    /// Queues `line` (with its line feed) as it is.
    void Write(std::string_view line);
    /// Waits until every queued line has been written (at most `timeout_ms`).
    void Flush(int timeout_ms);
    /// Lines dropped since the writer started.
    std::uint64_t DroppedTotal();

private:
    struct Pending;  // one calling thread's lines not taken yet

    Pending& Mine();
    void Run();

    const int fd_;
    const std::size_t max_bytes_;
    const Tick tick_;
    const std::uint64_t id_;  // tells this writer's buffers in a thread's list apart
    std::atomic<std::size_t> queued_bytes_{0};
    std::atomic<std::uint64_t> dropped_{0};  // not reported yet
    std::atomic<std::uint64_t> dropped_total_{0};
    std::atomic<bool> idle_{false};  // the writer thread sleeps until woken

    std::mutex mu_;  // the writer thread's side: the buffer list, sleeping, flushing
    std::condition_variable wake_;
    std::condition_variable drained_;
    std::vector<std::shared_ptr<Pending>> pending_;
    bool writing_ = false;
    int flush_waiters_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace logger
