#pragma once
// The three diagnostic outputs:
//   SSP_LOG(...)        the service log file: "YYYY/MM/DD HH:MM:SS file.cpp:42: message"
//   logger::StdErr(...) standard error:       "YYYY/MM/DD HH:MM:SS message"
//   logger::Out(...)    standard output:      "message"
// Several values are joined with one space; every entry ends with one line feed.
// Values are escaped (see escape.h), so that an entry is always one line, and
// cut past a length; each kind of line has a rate (see Limits).
// Writing never blocks the caller: lines go through bounded queues, built in
// buffers of the calling thread that are reused from line to line.

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <source_location>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include <boost/system/error_code.hpp>

#include "ssp/logger/escape.h"
#include "ssp/textfmt/textfmt.h"

namespace logger {

enum class Output { kServiceLog, kStdErr, kStdOut };

/// Opens (creating with mode 0666 less umask, appending) the service log file.
/// On failure returns false and sets `error` to a text naming the path.
bool OpenServiceLog(const std::string& path, std::string& error);

/// Waits (bounded) until queued lines reached their outputs.
void Flush(int timeout_ms = 2000);

/// What one value and one kind of line may take of an output. A kind is the
/// statement that logs ("notice_handlers.cpp:54"). Lines beyond a rate are
/// dropped, counted, and summed up once a second on their output ("log: N lines
/// of notice_handlers.cpp:54 dropped in the last second").
struct Limits {
    std::size_t value_max = 1024;  // bytes of one value before the rest is cut; 0: no cut
    std::uint32_t service_log_rate = 1000;  // lines of one kind per second; 0: no limit
    std::uint32_t stderr_rate = 1000;
    std::uint32_t stdout_rate = 1000;
};
/// Set once at start, before the first request.
void SetLimits(const Limits& limits);

/// Lines dropped so far, per output ("service_log", "stderr", "stdout") and
/// kind: "queue_full" (the output's queue was full; given for every output, 0
/// included) or the statement whose lines went past its rate.
void DroppedLines(const std::function<void(std::string_view output, std::string_view kind, std::uint64_t lines)>& each);

/// Traffic lines are the standard-output lines that carry whole bid requests and
/// bid answers ("Req", "Res", "GZIP REQ:"): escaped like every line, never cut.
/// On by default; set once at start.
void SetTrafficLines(bool on);
bool TrafficLines();

/// Tests: every finished entry (with its line feed) goes to `sink` instead of the
/// outputs, the drop summaries too. Pass an empty function to restore the real
/// outputs.
void SetSinkForTesting(std::function<void(Output, std::string_view)> sink);

namespace detail {

/// The message being built, and the most bytes of one text value it takes.
struct Into {
    std::string& out;
    std::size_t cap;
};

inline void AppendValue(Into& to, std::string_view v) { AppendEscaped(to.out, v, to.cap); }
inline void AppendValue(Into& to, const char* v) { AppendEscaped(to.out, v, to.cap); }
inline void AppendValue(Into& to, const std::string& v) { AppendEscaped(to.out, v, to.cap); }
inline void AppendValue(Into& to, char v) { AppendEscaped(to.out, std::string_view(&v, 1), 0); }
inline void AppendValue(Into& to, bool v) { to.out += v ? "true" : "false"; }
inline void AppendValue(Into& to, double v) { textfmt::AppendDouble(to.out, v); }
inline void AppendValue(Into& to, float v) { textfmt::AppendDouble(to.out, v); }
template <std::signed_integral T>
void AppendValue(Into& to, T v) {
    textfmt::AppendInt(to.out, v);
}
template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
void AppendValue(Into& to, T v) {
    textfmt::AppendUint(to.out, v);
}
inline void AppendValue(Into& to, const boost::system::error_code& v) { AppendEscaped(to.out, v.message(), to.cap); }
inline void AppendValue(Into& to, const std::error_code& v) { AppendEscaped(to.out, v.message(), to.cap); }

/// The first value of an entry, and where the statement that logs it is: the
/// kind its rate is counted by.
class First {
public:
    template <class T>
    First(const T& value, std::source_location where = std::source_location::current()) noexcept
        : value_(&value),
          append_([](Into& to, const void* v) { AppendValue(to, *static_cast<const T*>(v)); }),
          file_(where.file_name()),
          line_(static_cast<int>(where.line())) {}

    void AppendTo(Into& to) const { append_(to, value_); }
    const char* file() const { return file_; }
    int line() const { return line_; }

private:
    const void* value_;
    void (*append_)(Into&, const void*);
    const char* file_;
    int line_;
};

inline void AppendValue(Into& to, const First& v) { v.AppendTo(to); }

/// Appends the values, one space between them.
template <class... A>
void JoinTo(Into& to, const A&... a) {
    bool first = true;
    ((first ? void(first = false) : to.out.push_back(' '), AppendValue(to, a)), ...);
}

/// The calling thread's buffer for the message being built; emptied, its
/// capacity kept from line to line.
std::string& Scratch();

constexpr std::string_view BaseName(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

/// Whether a line of the statement at `file` (a string living as long as the
/// process) and `line` fits in `out`'s rate now; counts it when it does not.
bool Admit(Output out, const char* file, int line);

/// Bytes of one value before it is cut.
std::size_t ValueMax();

/// Finishes `message` (a line feed added when it has none) as an entry of `out`.
void Emit(Output out, std::string_view source_file, int source_line, std::string& message);

template <class... A>
void EmitJoined(Output out, std::string_view source_file, int source_line, std::size_t cap, const A&... a) {
    std::string& message = Scratch();
    Into to{message, cap};
    JoinTo(to, a...);
    Emit(out, source_file, source_line, message);
}

}  // namespace detail

template <class... A>
void StdErr(detail::First first, const A&... rest) {
    if (detail::Admit(Output::kStdErr, first.file(), first.line())) {
        detail::EmitJoined(Output::kStdErr, {}, 0, detail::ValueMax(), first, rest...);
    }
}

template <class... A>
void Out(detail::First first, const A&... rest) {
    if (detail::Admit(Output::kStdOut, first.file(), first.line())) {
        detail::EmitJoined(Output::kStdOut, {}, 0, detail::ValueMax(), first, rest...);
    }
}

/// A traffic line on standard output, whole; nothing at all (not even the text)
/// while traffic lines are off.
template <class... A>
void Traffic(detail::First first, const A&... rest) {
    if (TrafficLines() && detail::Admit(Output::kStdOut, first.file(), first.line())) {
        detail::EmitJoined(Output::kStdOut, {}, 0, 0, first, rest...);
    }
}

/// `file` lives as long as the process (SSP_LOG passes a part of __FILE__).
template <class... A>
void LogAt(std::string_view file, int line, const A&... a) {
    if (detail::Admit(Output::kServiceLog, file.data(), line)) {
        detail::EmitJoined(Output::kServiceLog, file, line, detail::ValueMax(), a...);
    }
}

}  // namespace logger

/// Service log entry carrying the file name and line of this statement.
#define SSP_LOG(...) ::logger::LogAt(::logger::detail::BaseName(__FILE__), __LINE__, __VA_ARGS__)
