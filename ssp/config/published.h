#pragma once
// An immutable snapshot of type T (the accounts file, the exchange rates, the
// country tables, ...). Publishing is rare; reading is per request: each thread
// keeps its own reference and takes the guarded one again only after a Publish,
// which it notices by a generation number.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace config {

namespace detail {
inline std::atomic<std::uint64_t> next_snapshot_id{1};
}  // namespace detail

template <class T>
class Snapshot {
  public:
    Snapshot() : id_(detail::next_snapshot_id.fetch_add(1)) {}
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;

    /// Makes `snapshot` the one in force (null: none).
    void Publish(std::shared_ptr<const T> snapshot) {
        std::lock_guard lock(mutex_);
        published_ = std::move(snapshot);
        generation_.fetch_add(1, std::memory_order_release);
    }

    /// The snapshot in force as this thread last took it (null: none). Valid
    /// until this thread's next call. A thread keeps one reference per type: one
    /// that reads two snapshots of a type in turn takes the lock at each switch.
    const std::shared_ptr<const T>& Current() const {
        thread_local View view;
        const std::uint64_t generation = generation_.load(std::memory_order_acquire);
        if (view.owner != id_ || view.generation != generation) {
            std::lock_guard lock(mutex_);
            view = {id_, generation_.load(std::memory_order_relaxed), published_};
        }
        return view.snapshot;
    }

  private:
    struct View {
        std::uint64_t owner = 0;  // the Snapshot's id: an earlier one's reference is never used
        std::uint64_t generation = 0;
        std::shared_ptr<const T> snapshot;
    };
    const std::uint64_t id_;
    mutable std::mutex mutex_;
    std::shared_ptr<const T> published_;
    std::atomic<std::uint64_t> generation_{0};
};

/// The one snapshot of type T in force for the whole process.
template <class T>
class Published {
  public:
    static void Publish(std::shared_ptr<const T> snapshot) { Instance().Publish(std::move(snapshot)); }
    static const std::shared_ptr<const T>& Current() { return Instance().Current(); }

  private:
    static Snapshot<T>& Instance() {
        static Snapshot<T> snapshot;
        return snapshot;
    }
};

}  // namespace config
