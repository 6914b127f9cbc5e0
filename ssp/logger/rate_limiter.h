#pragma once
// Lines of one kind (the statement that logs them) beyond a number per second
// are dropped and counted, so that one request repeated by the thousand cannot
// fill a disk or drown every other line. Safe for many threads at once: a line
// costs an atomic operation or two on its kind's slot, no lock and no allocation.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace logger {

class RateLimiter {
public:
    /// `per_second` lines of each kind pass in each second; 0: all of them.
    explicit RateLimiter(std::uint32_t per_second = 0) : per_second_(per_second) {}
    RateLimiter(const RateLimiter&) = delete;
    RateLimiter& operator=(const RateLimiter&) = delete;

    void SetRate(std::uint32_t per_second) { per_second_.store(per_second, std::memory_order_relaxed); }

    /// True when a line of the statement at `file` (a string that lives as long
    /// as the process, such as __FILE__) and `line` may be written in second
    /// `now`; false, and counted, when it is one too many.
    bool Admit(const char* file, int line, std::int64_t now);

    using Each = std::function<void(std::string_view kind, std::uint64_t lines)>;

    /// At most once per second: hands over the lines of each kind dropped since
    /// the last report (kind: "file.cpp:42"). Returns whether drops wait for a
    /// later report.
    bool Report(std::int64_t now, const Each& each);

    /// Lines of each kind dropped since start (kinds with none left out).
    void Totals(const Each& each) const;

private:
    struct Slot {
        std::atomic<std::uint64_t> key{0};  // the statement; 0: free
        std::atomic<std::uint64_t> passed{0};  // the second (high half) and its lines that passed
        std::atomic<std::uint64_t> unreported{0};
        std::atomic<std::uint64_t> dropped{0};
    };
    // A service has a few hundred logging statements; the last slot takes the
    // kinds that find no free one.
    static constexpr std::size_t kSlots = 512;

    Slot& SlotFor(std::uint64_t key);
    static std::string KindText(std::uint64_t key);

    std::atomic<std::uint32_t> per_second_;
    std::atomic<bool> pending_{false};
    std::int64_t last_report_ = -1;  // the reporting thread's own
    std::array<Slot, kSlots> slots_;
};

}  // namespace logger
