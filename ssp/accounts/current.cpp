#include "ssp/accounts/current.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace accounts {

namespace {

// Publishing is rare (start, SIGHUP); reading is per request. Readers compare a
// generation number and take the guarded pointer only when it moved.
std::mutex published_mutex;
std::shared_ptr<const Accounts> published;
std::atomic<std::uint64_t> generation{0};

struct ThreadView {
    std::uint64_t generation = 0;
    std::shared_ptr<const Accounts> snapshot;
};

}  // namespace

void Publish(std::shared_ptr<const Accounts> snapshot) {
    std::lock_guard lock(published_mutex);
    published = std::move(snapshot);
    generation.fetch_add(1, std::memory_order_release);
}

const std::shared_ptr<const Accounts>& Current() {
    thread_local ThreadView view;
    const std::uint64_t now = generation.load(std::memory_order_acquire);
    if (now != view.generation) {
        std::lock_guard lock(published_mutex);
        view.snapshot = published;
        view.generation = generation.load(std::memory_order_relaxed);
    }
    return view.snapshot;
}

}  // namespace accounts
