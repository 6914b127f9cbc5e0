#include "ssp/logger/logger.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>

#include "ssp/logger/line_writer.h"
#include "ssp/textfmt/local_time.h"

namespace logger {

namespace {

constexpr std::size_t kQueueBytes = 16u << 20;

struct Outputs {
    std::unique_ptr<LineWriter> service_log;
    LineWriter std_err{STDERR_FILENO, kQueueBytes};
    LineWriter std_out{STDOUT_FILENO, kQueueBytes};
};

Outputs& outputs() {
    static auto* o = new Outputs;  // never destroyed: logging stays valid during exit
    return *o;
}

std::atomic<bool> traffic_lines{true};

std::mutex sink_mu;
std::function<void(Output, std::string_view)>* test_sink = nullptr;
std::atomic<bool> has_test_sink{false};

void AppendTwoDigits(std::string& out, int v) {
    out.push_back(static_cast<char>('0' + v / 10));
    out.push_back(static_cast<char>('0' + v % 10));
}

void AppendLocalTimestamp(std::string& out) {
    const std::tm tm = textfmt::LocalTime(std::time(nullptr));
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

}  // namespace

bool OpenServiceLog(const std::string& path, std::string& error) {
    int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = "open " + path + ": " + std::strerror(errno);
        return false;
    }
    outputs().service_log = std::make_unique<LineWriter>(fd, kQueueBytes);
    return true;
}

void Flush(int timeout_ms) {
    auto& o = outputs();
    if (o.service_log) {
        o.service_log->Flush(timeout_ms);
    }
    o.std_err.Flush(timeout_ms);
    o.std_out.Flush(timeout_ms);
}

std::uint64_t DroppedLines() {
    auto& o = outputs();
    return (o.service_log ? o.service_log->DroppedTotal() : 0) + o.std_err.DroppedTotal() +
           o.std_out.DroppedTotal();
}

void SetTrafficLines(bool on) { traffic_lines.store(on, std::memory_order_relaxed); }

bool TrafficLines() { return traffic_lines.load(std::memory_order_relaxed); }

void SetSinkForTesting(std::function<void(Output, std::string_view)> sink) {
    std::lock_guard lock(sink_mu);
    delete test_sink;
    test_sink = sink ? new std::function<void(Output, std::string_view)>(std::move(sink)) : nullptr;
    has_test_sink = test_sink != nullptr;
}

namespace detail {

std::string& Scratch() {
    thread_local std::string message;
    message.clear();
    return message;
}

void Emit(Output out, std::string_view source_file, int source_line, std::string& message) {
    if (message.empty() || message.back() != '\n') {
        message.push_back('\n');
    }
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
