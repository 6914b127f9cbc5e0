#pragma once
// Integration tests only: polling for something the service does shortly after.

#include <chrono>
#include <thread>

namespace testsupport {

/// Polls `done` every `step` until it holds (true) or `limit` has passed (false).
template <class F>
bool WaitFor(F done, std::chrono::milliseconds limit,
             std::chrono::milliseconds step = std::chrono::milliseconds(20)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(step);
    }
    return true;
}

}  // namespace testsupport
