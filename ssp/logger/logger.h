#pragma once
// The three diagnostic outputs:
//   SSP_LOG(...)        the service log file: "YYYY/MM/DD HH:MM:SS file.cpp:42: message"
//   logger::StdErr(...) standard error:       "YYYY/MM/DD HH:MM:SS message"
//   logger::Out(...)    standard output:      "message"
// Several values are joined with one space; every entry ends with one line feed.
// Writing never blocks the caller: lines go through bounded queues, built in
// buffers of the calling thread that are reused from line to line.

#include <concepts>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>

#include <boost/system/error_code.hpp>

#include "ssp/textfmt/textfmt.h"

namespace logger {

enum class Output { kServiceLog, kStdErr, kStdOut };

/// Opens (creating with mode 0666 less umask, appending) the service log file.
/// On failure returns false and sets `error` to a text naming the path.
bool OpenServiceLog(const std::string& path, std::string& error);

/// Waits (bounded) until queued lines reached their outputs.
void Flush(int timeout_ms = 2000);

/// Lines dropped so far because an output's queue was full (all three outputs).
std::uint64_t DroppedLines();

/// Traffic lines are the standard-output lines that carry whole bid requests and
/// bid answers ("Req", "Res", "GZIP REQ:"). On by default; set once at start.
void SetTrafficLines(bool on);
bool TrafficLines();

/// Tests: every finished entry (with its line feed) goes to `sink` instead of the
/// outputs. Pass an empty function to restore the real outputs.
void SetSinkForTesting(std::function<void(Output, std::string_view)> sink);

namespace detail {

inline void AppendValue(std::string& out, std::string_view v) { out += v; }
inline void AppendValue(std::string& out, const char* v) { out += v; }
inline void AppendValue(std::string& out, const std::string& v) { out += v; }
inline void AppendValue(std::string& out, char v) { out.push_back(v); }
inline void AppendValue(std::string& out, bool v) { out += v ? "true" : "false"; }
inline void AppendValue(std::string& out, double v) { textfmt::AppendDouble(out, v); }
inline void AppendValue(std::string& out, float v) { textfmt::AppendDouble(out, v); }
template <std::signed_integral T>
void AppendValue(std::string& out, T v) {
    textfmt::AppendInt(out, v);
}
template <std::unsigned_integral T>
    requires(!std::same_as<T, bool>)
void AppendValue(std::string& out, T v) {
    textfmt::AppendUint(out, v);
}
inline void AppendValue(std::string& out, const boost::system::error_code& v) { out += v.message(); }
inline void AppendValue(std::string& out, const std::error_code& v) { out += v.message(); }

/// Appends the values to `out`, one space between them.
template <class... A>
void JoinTo(std::string& out, const A&... a) {
    bool first = true;
    ((first ? void(first = false) : out.push_back(' '), AppendValue(out, a)), ...);
}

template <class... A>
std::string Join(const A&... a) {
    std::string out;
    JoinTo(out, a...);
    return out;
}

/// The calling thread's buffer for the message being built; emptied, its
/// capacity kept from line to line.
std::string& Scratch();

constexpr std::string_view BaseName(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

/// Finishes `message` (a line feed added when it has none) as an entry of `out`.
void Emit(Output out, std::string_view source_file, int source_line, std::string& message);

template <class... A>
void EmitJoined(Output out, std::string_view source_file, int source_line, const A&... a) {
    std::string& message = Scratch();
    JoinTo(message, a...);
    Emit(out, source_file, source_line, message);
}

}  // namespace detail

template <class... A>
void StdErr(const A&... a) {
    detail::EmitJoined(Output::kStdErr, {}, 0, a...);
}

template <class... A>
void Out(const A&... a) {
    detail::EmitJoined(Output::kStdOut, {}, 0, a...);
}

/// A traffic line on standard output; nothing at all (not even the text) while
/// traffic lines are off.
template <class... A>
void Traffic(const A&... a) {
    if (TrafficLines()) {
        Out(a...);
    }
}

template <class... A>
void LogAt(std::string_view file, int line, const A&... a) {
    detail::EmitJoined(Output::kServiceLog, file, line, a...);
}

}  // namespace logger

/// Service log entry carrying the file name and line of this statement.
#define SSP_LOG(...) ::logger::LogAt(::logger::detail::BaseName(__FILE__), __LINE__, __VA_ARGS__)
