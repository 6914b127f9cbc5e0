#include "ssp/logger/line_writer.h"

#include <pthread.h>
#include <sched.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <utility>

namespace logger {

struct LineWriter::Pending {
    std::mutex mu;      // the calling thread and the writer thread
    std::string text;   // whole lines, in the order they were written
    std::string spare;  // an emptied buffer the writer handed back, for reuse
};

namespace {

constexpr auto kGatherInterval = std::chrono::milliseconds(2);
constexpr int kQuietPassesBeforeSleep = 500;  // about a second without lines
constexpr std::size_t kEarlyWriteBytes = 256 * 1024;
// A thread's buffer larger than this after a write is not kept for reuse.
constexpr std::size_t kKeepCapacity = 1024 * 1024;

std::atomic<std::uint64_t> next_writer_id{1};

// Writes the texts in order with as few system calls as the kernel allows.
void WriteAll(int fd, const std::vector<std::string>& texts) {
    std::vector<iovec> iov;
    iov.reserve(std::min<std::size_t>(texts.size(), IOV_MAX));
    auto next = texts.begin();
    std::size_t skip = 0;  // bytes of *next already written
    while (next != texts.end()) {
        iov.clear();
        std::size_t off = skip;
        for (auto it = next; it != texts.end() && iov.size() < IOV_MAX; ++it, off = 0) {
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
        while (next != texts.end() && left >= next->size() - skip) {
            left -= next->size() - skip;
            skip = 0;
            ++next;
        }
        skip += left;
    }
}

}  // namespace

LineWriter::LineWriter(int fd, std::size_t max_bytes, Tick tick)
    : fd_(fd),
      max_bytes_(max_bytes),
      tick_(std::move(tick)),
      id_(next_writer_id.fetch_add(1)),
      thread_([this] { Run(); }) {}

LineWriter::~LineWriter() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

std::uint64_t LineWriter::DroppedTotal() { return dropped_total_.load(); }

LineWriter::Pending& LineWriter::Mine() {
    // A thread's buffers, one per writer it has written to. A writer that is gone
    // leaves its entry behind; writers live as long as the process does.
    thread_local std::vector<std::pair<std::uint64_t, std::shared_ptr<Pending>>> mine;
    for (auto& [id, pending] : mine) {
        if (id == id_) {
            return *pending;
        }
    }
    auto pending = std::make_shared<Pending>();
    {
        std::lock_guard lock(mu_);
        pending_.push_back(pending);
    }
    mine.emplace_back(id_, pending);
    return *pending;
}

void LineWriter::Write(std::string_view line) {
    // Counted before the text is in: the writer never takes away more than it
    // has collected, and a flush waits for the text.
    const std::size_t before = queued_bytes_.fetch_add(line.size());
    if (before + line.size() > max_bytes_) {
        queued_bytes_.fetch_sub(line.size());
        dropped_.fetch_add(1);
        dropped_total_.fetch_add(1);
        return;
    }
    Pending& mine = Mine();
    {
        std::lock_guard lock(mine.mu);
        mine.text.append(line);
    }
    const bool backlog = before < kEarlyWriteBytes && before + line.size() >= kEarlyWriteBytes;
    if (backlog || idle_.load()) {
        std::lock_guard lock(mu_);
        idle_.store(false);
        wake_.notify_one();
    }
}

void LineWriter::Flush(int timeout_ms) {
    std::unique_lock lock(mu_);
    ++flush_waiters_;
    wake_.notify_one();
    drained_.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                      [this] { return queued_bytes_.load() == 0 && !writing_; });
    --flush_waiters_;
}

void LineWriter::Run() {
    // Batch scheduling: a woken writer never preempts a request being served.
    sched_param param{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
    pthread_setname_np(pthread_self(), "log-writer");

    std::vector<std::string> batch;
    std::vector<Pending*> sources;  // where each text of the batch came from
    std::unique_lock lock(mu_);
    int quiet_passes = 0;
    for (;;) {
        wake_.wait_for(lock, kGatherInterval, [this] {
            const std::size_t queued = queued_bytes_.load();
            return stop_ || queued >= kEarlyWriteBytes || (flush_waiters_ > 0 && queued > 0);
        });
        std::string own;
        const bool more_later = tick_ && tick_(own);
        if (queued_bytes_.load() == 0 && own.empty()) {
            if (stop_) {
                return;
            }
            if (more_later || ++quiet_passes < kQuietPassesBeforeSleep) {
                continue;
            }
            // A quiet spell: sleep until a caller's line wakes us. A caller looks
            // at idle_ after counting its line, and this looks at the count after
            // setting idle_, so one of the two sees the other.
            idle_.store(true);
            wake_.wait(lock, [this] { return stop_ || queued_bytes_.load() > 0; });
            idle_.store(false);
            if (queued_bytes_.load() == 0) {
                return;
            }
        }
        quiet_passes = 0;
        batch.clear();
        sources.clear();
        if (const std::uint64_t dropped = dropped_.exchange(0); dropped > 0) {
            batch.push_back("diagnostics queue full: " + std::to_string(dropped) + " lines dropped\n");
            sources.push_back(nullptr);
        }
        if (!own.empty()) {
            batch.push_back(std::move(own));
            sources.push_back(nullptr);
        }
        std::size_t taken = 0;
        for (const auto& pending : pending_) {
            std::lock_guard taking(pending->mu);
            if (!pending->text.empty()) {
                taken += pending->text.size();
                batch.push_back(std::exchange(pending->text, std::move(pending->spare)));
                pending->text.clear();
                sources.push_back(pending.get());
            }
        }
        // Written outside the lock, so callers never wait while a batch is written.
        writing_ = true;
        lock.unlock();
        WriteAll(fd_, batch);
        lock.lock();
        writing_ = false;
        queued_bytes_.fetch_sub(taken);
        for (std::size_t i = 0; i < batch.size(); ++i) {
            if (sources[i] != nullptr && batch[i].capacity() <= kKeepCapacity) {
                batch[i].clear();
                std::lock_guard giving(sources[i]->mu);
                // A string is never without capacity (the short-string buffer),
                // so the larger of the two is kept.
                if (sources[i]->spare.capacity() < batch[i].capacity()) {
                    sources[i]->spare = std::move(batch[i]);
                }
            }
        }
        // Buffers of threads that have ended and left nothing behind.
        std::erase_if(pending_, [](const std::shared_ptr<Pending>& p) {
            if (p.use_count() != 1) {
                return false;
            }
            std::lock_guard looking(p->mu);
            return p->text.empty();
        });
        if (queued_bytes_.load() == 0) {
            drained_.notify_all();
        }
    }
}

}  // namespace logger
