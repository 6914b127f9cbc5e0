#include "ssp/currency/current.h"

#include <atomic>
#include <cstdint>
#include <mutex>

namespace currency {

namespace {

// Publishing is rare (a changed file); reading is per request. Readers compare a
// generation number and take the guarded pointer only when it moved.
std::mutex published_mutex;
std::shared_ptr<const Rates> published;
std::atomic<std::uint64_t> generation{0};

struct ThreadView {
    std::uint64_t generation = 0;
    std::shared_ptr<const Rates> snapshot;
};

// NoRates() as a snapshot that owns nothing.
std::shared_ptr<const Rates> Fallback() { return std::shared_ptr<const Rates>(std::shared_ptr<void>(), &NoRates()); }

}  // namespace

void Publish(std::shared_ptr<const Rates> snapshot) {
    std::lock_guard lock(published_mutex);
    published = std::move(snapshot);
    generation.fetch_add(1, std::memory_order_release);
}

std::shared_ptr<const Rates> Current() {
    thread_local ThreadView view;
    const std::uint64_t now = generation.load(std::memory_order_acquire);
    if (now != view.generation) {
        std::lock_guard lock(published_mutex);
        view.snapshot = published;
        view.generation = generation.load(std::memory_order_relaxed);
    }
    return view.snapshot ? view.snapshot : Fallback();
}

}  // namespace currency
