#pragma once
// One immutable snapshot of type T in force for the whole process (the accounts
// file, the exchange rates, ...). Publishing is rare; reading is per request:
// each thread keeps its own reference and takes the guarded one again only after
// a Publish, which it notices by a generation number.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

namespace config {

template <class T>
class Published {
  public:
    /// Makes `snapshot` the one in force (null: none).
    static void Publish(std::shared_ptr<const T> snapshot) {
        std::lock_guard lock(mutex_);
        published_ = std::move(snapshot);
        generation_.fetch_add(1, std::memory_order_release);
    }

    /// The snapshot in force as this thread last took it (null: none).
    static const std::shared_ptr<const T>& Current() {
        thread_local View view;
        if (generation_.load(std::memory_order_acquire) != view.generation) {
            std::lock_guard lock(mutex_);
            view.snapshot = published_;
            view.generation = generation_.load(std::memory_order_relaxed);
        }
        return view.snapshot;
    }

  private:
    struct View {
        std::uint64_t generation = 0;
        std::shared_ptr<const T> snapshot;
    };
    static inline std::mutex mutex_;
    static inline std::shared_ptr<const T> published_;
    static inline std::atomic<std::uint64_t> generation_{0};
};

}  // namespace config
