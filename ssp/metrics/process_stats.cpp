/*
 * Turns the text of two /proc files into this process's CPU, memory, start time and descriptor
 * figures. ReadProcessStats reads the files and hands their text to ParseBootTime and
 * ParseProcStat, which touch no files and so can run on fixed strings. The boot time is needed
 * first, because the kernel gives the start time as ticks since boot. When the stat line cannot be
 * parsed its fields stay zero, and the descriptor counts are still taken.
 */
#include "ssp/metrics/process_stats.h"

#include <sys/resource.h>
#include <unistd.h>

#include <charconv>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace metrics {
namespace {

// The whole of s must be digits: "12x", "-1" and "" give nothing, and so does a value over 64
// bits.
std::optional<std::uint64_t> ToNumber(std::string_view s) {
    std::uint64_t v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc{} || p != s.data() + s.size()) {
        return std::nullopt;
    }
    return v;
}

// A file that cannot be opened gives an empty string, which both parsers answer with nothing.
std::string ReadWhole(const char* path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

std::optional<ProcessStats> ParseProcStat(std::string_view stat, std::uint64_t boot_time,
                                          long ticks_per_second, long page_size) {
    // The command name is in parentheses and may hold spaces and ')': the
    // fields after it start after the last ')'.
    const auto close = stat.rfind(')');
    // A failed sysconf gives -1, which must not reach the divisions below.
    if (close == std::string_view::npos || ticks_per_second <= 0) {
        return std::nullopt;
    }
    std::vector<std::string_view> fields;  // fields[0] is field 3 (state)
    std::string_view rest = stat.substr(close + 1);
    while (!rest.empty()) {
        const auto start = rest.find_first_not_of(" \n");
        if (start == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(start);
        const auto end = rest.find_first_of(" \n");
        fields.push_back(rest.substr(0, end));
        rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
    }
    // Field n (1-based, as in proc(5)) is fields[n - 3].
    auto field = [&](std::size_t n) {
        // A short line gives nothing here: field 24 is fields[21], so 22 fields are needed after
        // the name.
        return n - 3 < fields.size() ? ToNumber(fields[n - 3]) : std::nullopt;
    };
    const auto utime = field(14);
    const auto stime = field(15);
    const auto start = field(22);
    const auto vsize = field(23);
    const auto rss = field(24);
    if (!utime || !stime || !start || !vsize || !rss) {
        return std::nullopt;
    }
    ProcessStats s;
    const double tps = static_cast<double>(ticks_per_second);
    s.cpu_seconds = static_cast<double>(*utime + *stime) / tps;
    // With a boot time of 1700000000, a start of 12000 and 100 ticks per second, this is
    // 1700000000 + 120.
    s.start_time_seconds = static_cast<double>(boot_time) + static_cast<double>(*start) / tps;
    s.virtual_bytes = *vsize;
    s.resident_bytes = *rss * static_cast<std::uint64_t>(page_size);
    return s;
}

std::optional<std::uint64_t> ParseBootTime(std::string_view proc_stat) {
    constexpr std::string_view kKey = "btime ";
    std::size_t pos = 0;
    while (pos < proc_stat.size()) {
        auto end = proc_stat.find('\n', pos);
        std::string_view line = proc_stat.substr(pos, end == std::string_view::npos ? end : end - pos);
        if (line.starts_with(kKey)) {
            return ToNumber(line.substr(kKey.size()));
        }
        if (end == std::string_view::npos) {
            break;
        }
        pos = end + 1;
    }
    return std::nullopt;
}

ProcessStats ReadProcessStats() {
    // Read on the first call and kept for later ones.
    static const std::uint64_t boot_time = ParseBootTime(ReadWhole("/proc/stat")).value_or(0);
    ProcessStats s = ParseProcStat(ReadWhole("/proc/self/stat"), boot_time, ::sysconf(_SC_CLK_TCK),
                                   ::sysconf(_SC_PAGESIZE))
                         .value_or(ProcessStats{});
    std::error_code ec;
    // A failed open or step ends the loop through ec instead of throwing, and the count so far
    // stands.
    for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end;
         it.increment(ec)) {
        ++s.open_fds;
    }
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        s.max_fds = limit.rlim_cur;
    }
    return s;
}

}  // namespace metrics
