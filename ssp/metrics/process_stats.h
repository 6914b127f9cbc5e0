#pragma once
// The process_* values, read from /proc.

#include <cstdint>
#include <optional>
#include <string_view>

namespace metrics {

struct ProcessStats {
    double cpu_seconds = 0;  // user and system
    std::uint64_t resident_bytes = 0;
    std::uint64_t virtual_bytes = 0;
    double start_time_seconds = 0;  // since the Unix epoch
    std::uint64_t open_fds = 0;
    std::uint64_t max_fds = 0;
};

/// Fields of /proc/<pid>/stat, with `boot_time` (the "btime" of /proc/stat),
/// the clock ticks per second and the page size. Nothing when the text is not
/// such a line.
std::optional<ProcessStats> ParseProcStat(std::string_view stat, std::uint64_t boot_time,
                                          long ticks_per_second, long page_size);

/// The "btime" value of /proc/stat's text.
std::optional<std::uint64_t> ParseBootTime(std::string_view proc_stat);

/// This process now (zeros where /proc cannot be read).
ProcessStats ReadProcessStats();

}  // namespace metrics
