/*
 * Takes finished messages from the logging templates to one of three outputs, each with its own
 * rate limiter and queue. An entry passes Admit first, is then built in the thread's Scratch
 * buffer, and ends in Emit, which adds the prefix and hands the line to that output's LineWriter
 * or to a test sink. Lines refused for their rate come back later as summaries, which the writer
 * threads ask for through Summaries. The limiters, writers and settings are shared by all threads;
 * the text buffers belong to one thread each.
 */
#include "ssp/logger/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "ssp/logger/line_writer.h"
#include "ssp/logger/rate_limiter.h"
#include "ssp/textfmt/local_time.h"

namespace logger {

namespace {

constexpr std::size_t kQueueBytes = 16u << 20;
// Indexed like the limiters, so the order must follow the Output enumerators.
constexpr std::array<const char*, 3> kOutputNames = {"service_log", "stderr", "stdout"};

std::size_t Index(Output out) { return static_cast<std::size_t>(out); }

std::int64_t NowSeconds() {
    // A monotonic clock, so setting the wall clock does not disturb the rates.
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);  // a few nanoseconds: read for every line
    return ts.tv_sec;
}

LineWriter::Tick Summaries(Output out, RateLimiter& limiter);

// Members are built in the order declared, and a LineWriter starts its thread in its constructor.
// service_log stays null until OpenServiceLog succeeds.
struct Outputs {
    std::array<RateLimiter, 3> limiters;  // by Output; before the writers, whose threads read them
    std::unique_ptr<LineWriter> service_log;
    LineWriter std_err{STDERR_FILENO, kQueueBytes, Summaries(Output::kStdErr, limiters[Index(Output::kStdErr)])};
    LineWriter std_out{STDOUT_FILENO, kQueueBytes, Summaries(Output::kStdOut, limiters[Index(Output::kStdOut)])};
};

Outputs& outputs() {
    static auto* o = new Outputs;  // never destroyed: logging stays valid during exit
    return *o;
}

std::atomic<std::size_t> value_max{Limits{}.value_max};

std::atomic<bool> traffic_lines{true};

std::mutex sink_mu;
std::function<void(Output, std::string_view)>* test_sink = nullptr;
// Lets a line skip sink_mu when no sink is set. Whoever sees it true must still check test_sink
// under the lock, as the sink may have been removed in between.
std::atomic<bool> has_test_sink{false};

void AppendTwoDigits(std::string& out, int v) {
    out.push_back(static_cast<char>('0' + v / 10));
    out.push_back(static_cast<char>('0' + v % 10));
}

void AppendLocalTimestamp(std::string& out) {
    const std::tm tm = textfmt::LocalTime(std::time(nullptr));
    // tm_year counts from 1900 and tm_mon from 0: 124 and 0 give "2024/01".
    textfmt::AppendInt(out, tm.tm_year + 1900);
    out.push_back('/');
    AppendTwoDigits(out, tm.tm_mon + 1);
    out.push_back('/');
    AppendTwoDigits(out, tm.tm_mday);
    out.push_back(' ');
    AppendTwoDigits(out, tm.tm_hour);
    out.push_back(':');
    AppendTwoDigits(out, tm.tm_min);
    out.push_back(':');
    AppendTwoDigits(out, tm.tm_sec);
    out.push_back(' ');
}

// The writer thread's summary of the lines its output dropped for their rate,
// at most once a second, as entries of that output.
LineWriter::Tick Summaries(Output out, RateLimiter& limiter) {
    // Runs on the writer thread while it holds the writer's mutex. The entry is therefore appended
    // to `text` and not sent through Emit, whose Write may take that same mutex. The result of
    // Report tells the writer whether to stay awake for more.
    return [out, &limiter](std::string& text) {
        return limiter.Report(NowSeconds(), [&](std::string_view kind, std::uint64_t lines) {
            std::string entry;
            if (out != Output::kStdOut) {
                AppendLocalTimestamp(entry);
            }
            if (out == Output::kServiceLog) {
                entry += detail::BaseName(__FILE__);
                entry += ":";
                textfmt::AppendInt(entry, __LINE__);
                entry += ": ";
            }
            entry += "log: ";
            textfmt::AppendUint(entry, lines);
            entry += " lines of ";
            entry += kind;
            entry += " dropped in the last second\n";
            if (has_test_sink) {
                std::lock_guard lock(sink_mu);
                if (test_sink) {
                    (*test_sink)(out, entry);
                    return;
                }
            }
            text += entry;
        });
    };
}

}  // namespace

bool OpenServiceLog(const std::string& path, std::string& error) {
    int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = "open " + path + ": " + std::strerror(errno);
        return false;
    }
    auto& o = outputs();
    // Emit and Flush read this pointer without a lock, so the log must be opened before other
    // threads start logging.
    o.service_log = std::make_unique<LineWriter>(
        fd, kQueueBytes, Summaries(Output::kServiceLog, o.limiters[Index(Output::kServiceLog)]));
    return true;
}

// The outputs are waited for one after another, each with the full timeout: 2000 ms can add up to
// about six seconds.
void Flush(int timeout_ms) {
    auto& o = outputs();
    if (o.service_log) {
        o.service_log->Flush(timeout_ms);
    }
    o.std_err.Flush(timeout_ms);
    o.std_out.Flush(timeout_ms);
}

void SetLimits(const Limits& limits) {
    value_max.store(limits.value_max, std::memory_order_relaxed);
    auto& o = outputs();
    o.limiters[Index(Output::kServiceLog)].SetRate(limits.service_log_rate);
    o.limiters[Index(Output::kStdErr)].SetRate(limits.stderr_rate);
    o.limiters[Index(Output::kStdOut)].SetRate(limits.stdout_rate);
}

void DroppedLines(const std::function<void(std::string_view output, std::string_view kind, std::uint64_t lines)>& each) {
    auto& o = outputs();
    const std::array<LineWriter*, 3> writers = {o.service_log.get(), &o.std_err, &o.std_out};
    for (std::size_t i = 0; i < writers.size(); ++i) {
        each(kOutputNames[i], "queue_full", writers[i] != nullptr ? writers[i]->DroppedTotal() : 0);
        // One statement of a header seen by several files has several slots.
        std::map<std::string, std::uint64_t, std::less<>> kinds;
        // Slots with the same name are added up first, so `each` gets one total per statement: 3
        // and 4 lines of one kind are given as 7.
        o.limiters[i].Totals([&](std::string_view kind, std::uint64_t lines) { kinds[std::string(kind)] += lines; });
        for (const auto& [kind, lines] : kinds) {
            each(kOutputNames[i], kind, lines);
        }
    }
}

void SetTrafficLines(bool on) { traffic_lines.store(on, std::memory_order_relaxed); }

bool TrafficLines() { return traffic_lines.load(std::memory_order_relaxed); }

void SetSinkForTesting(std::function<void(Output, std::string_view)> sink) {
    // The lock keeps the old sink from being deleted while another thread is calling it. A sink
    // runs under this lock too, so it must not log or set a sink itself.
    std::lock_guard lock(sink_mu);
    delete test_sink;
    test_sink = sink ? new std::function<void(Output, std::string_view)>(std::move(sink)) : nullptr;
    has_test_sink = test_sink != nullptr;
}

namespace detail {

bool Admit(Output out, const char* file, int line) {
    // Asked before any text is built, so a refused line costs no formatting.
    return outputs().limiters[Index(out)].Admit(file, line, NowSeconds());
}

std::size_t ValueMax() { return value_max.load(std::memory_order_relaxed); }

std::string& Scratch() {
    // One buffer per thread: the reference holds its text only until the thread's next call, so
    // nothing may log while a message is being built.
    thread_local std::string message;
    message.clear();
    return message;
}

void Emit(Output out, std::string_view source_file, int source_line, std::string& message) {
    if (message.empty() || message.back() != '\n') {
        message.push_back('\n');
    }
    // A view of one of the thread's buffers. Write copies the bytes, so the buffers are free again
    // for the next line.
    std::string_view line = message;
    if (out != Output::kStdOut) {
        // Dated entries: the prefix goes before the message in a second buffer.
        thread_local std::string entry;
        entry.clear();
        AppendLocalTimestamp(entry);
        if (out == Output::kServiceLog) {
            entry += source_file;
            entry.push_back(':');
            textfmt::AppendInt(entry, source_line);
            entry += ": ";
        }
        entry += message;
        line = entry;
    }
    if (has_test_sink) {
        std::lock_guard lock(sink_mu);
        if (test_sink) {
            (*test_sink)(out, line);
            return;
        }
    }
    auto& o = outputs();
    switch (out) {
        case Output::kServiceLog:
            // Until the log is open, its entries are discarded here without being counted as
            // dropped.
            if (o.service_log) {
                o.service_log->Write(line);
            }
            break;
        case Output::kStdErr:
            o.std_err.Write(line);
            break;
        case Output::kStdOut:
            o.std_out.Write(line);
            break;
    }
}

}  // namespace detail

}  // namespace logger
