/*
 * Turns a URL into a connection target, writes the request head for it, and reads the answer
 * incrementally. The reader is a state machine: Feed collects bytes until the header block is
 * complete, ParseHead picks the body framing from it, and FeedBody consumes the body by length, by
 * chunks or up to the close. Input may be split at any byte, so unfinished header and chunk lines
 * are kept between calls. A failure is final: Fail records the error and stops the loops. The
 * owner must call Close when the peer closes, since some bodies end only there.
 */
#include "ssp/curl/http1.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "ssp/textfmt/ascii.h"

namespace curl::http1 {
namespace {

constexpr std::size_t kMaxHead = 100 * 1024;
constexpr std::size_t kMaxChunkLine = 1024;

using textfmt::AsciiLower;
constexpr auto IEquals = textfmt::EqualsIgnoringAsciiCase;

bool IStartsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && IEquals(s.substr(0, prefix.size()), prefix);
}

std::string Lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = AsciiLower(c);
    }
    return out;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
        s.remove_suffix(1);
    }
    return s;
}

// The cast matters because isalnum is undefined for negative char values. An '@' is not accepted,
// which keeps URLs with a user part out.
bool HostChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_'; }

// The header's name when `line` is one of libcurl's header conventions.
std::string_view HeaderName(std::string_view line) {
    const auto end = textfmt::FindFirstOf(line, ":;");
    return end == std::string_view::npos ? line : line.substr(0, end);
}

}  // namespace

std::optional<Target> DirectTarget(std::string_view url) {
    constexpr std::string_view kScheme = "http://";
    if (!IStartsWith(url, kScheme)) {
        return std::nullopt;
    }
    url.remove_prefix(kScheme.size());
    const auto authority_end = textfmt::FindFirstOf(url, "/?#");
    const std::string_view authority = url.substr(0, authority_end);
    std::string_view rest = authority_end == std::string_view::npos ? std::string_view() : url.substr(authority_end);
    Target t;
    std::string_view port;
    // An IPv6 literal contains colons itself, so the port can only be looked for after the closing
    // bracket.
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        const auto literal = authority.substr(1, close - 1);
        if (literal.empty() || literal.find_first_not_of("0123456789abcdefABCDEF:.") != std::string_view::npos) {
            return std::nullopt;
        }
        t.host = std::string(literal);
        const auto after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') {
                return std::nullopt;
            }
            port = after.substr(1);
            if (port.empty()) {
                return std::nullopt;
            }
        }
    } else {
        const auto colon = authority.find(':');
        const auto host = authority.substr(0, colon);
        if (host.empty() || !std::all_of(host.begin(), host.end(), HostChar)) {
            return std::nullopt;
        }
        t.host = std::string(host);
        if (colon != std::string_view::npos) {
            port = authority.substr(colon + 1);
            if (port.empty()) {
                return std::nullopt;
            }
        }
    }
    unsigned number = 80;
    if (!port.empty()) {
        // Five digits at most keep the number far from overflow; the range check below then
        // rejects values such as 99999.
        if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string_view::npos) {
            return std::nullopt;
        }
        std::from_chars(port.data(), port.data() + port.size(), number);
        if (number == 0 || number > 65535) {
            return std::nullopt;
        }
    }
    // Writing the port back from the number normalizes it: "00080" becomes "80", so equal ports
    // have equal texts.
    t.port = std::to_string(number);
    const std::string bracketed = authority.starts_with('[') ? "[" + t.host + "]" : t.host;
    t.host_header = number == 80 ? bracketed : bracketed + ":" + t.port;
    rest = rest.substr(0, rest.find('#'));
    // The target goes into the request line unescaped, where a space or line break would end it
    // early. Bytes from 0x80 up fail as well, whether char is signed or not.
    if (!std::all_of(rest.begin(), rest.end(), [](char c) { return c > 0x20 && c < 0x7f; })) {
        return std::nullopt;
    }
    // libcurl removes dot segments from a path; such URLs stay with it.
    if (rest.substr(0, rest.find('?')).find("/.") != std::string_view::npos) {
        return std::nullopt;
    }
    t.path = rest.starts_with('/') ? std::string(rest) : "/" + std::string(rest);
    return t;
}

void WriteHead(std::string& out, std::string_view method, const Target& target,
               const std::vector<std::string>& headers, std::optional<std::size_t> body_size) {
    std::size_t given = 0;
    for (const auto& h : headers) {
        given += h.size() + 2;
    }
    // The request line, the default headers and the length take less than 128 bytes
    // besides the path and the host.
    out.reserve(out.size() + 128 + target.path.size() + target.host_header.size() + given);
    out.append(method).append(" ").append(target.path).append(" HTTP/1.1\r\n");
    // The caller's headers are scanned before anything is written, because the defaults come first
    // and must be left out if the caller names them.
    bool host = false;
    bool accept = false;
    bool encoding = false;
    for (const auto& h : headers) {
        const auto name = HeaderName(h);
        host = host || IEquals(name, "Host");
        accept = accept || IEquals(name, "Accept");
        encoding = encoding || IEquals(name, "Accept-Encoding");
    }
    if (!host) {
        out.append("Host: ").append(target.host_header).append("\r\n");
    }
    if (!accept) {
        out.append("Accept: */*\r\n");
    }
    if (!encoding) {
        out.append("Accept-Encoding: gzip\r\n");
    }
    for (const auto& h : headers) {
        const auto name = HeaderName(h);
        if (name.size() == h.size()) {
            continue;  // neither "Name:" nor "Name;"
        }
        if (h[name.size()] == ';') {
            // Only a bare "Name;" is sent, as "Name:". A line with text after the semicolon is
            // dropped.
            if (name.size() + 1 == h.size()) {
                out.append(name).append(":\r\n");
            }
            continue;
        }
        if (Trim(std::string_view(h).substr(name.size() + 1)).empty()) {
            continue;  // "Name:" only keeps a default header out
        }
        out.append(h).append("\r\n");
    }
    // An empty optional writes no length at all, while a size of 0 writes "Content-Length: 0".
    if (body_size) {
        out.append("Content-Length: ").append(std::to_string(*body_size)).append("\r\n");
    }
    out.append("\r\n");
}

// Callers can return this directly. The failed state ends the loops in Feed and FeedChunked, and
// the connection is no longer offered for reuse.
ResponseReader::State ResponseReader::Fail(CURLcode code, std::string text) {
    error_ = code;
    error_text_ = std::move(text);
    keep_alive_ = false;
    return state_ = State::kFailed;
}

ResponseReader::State ResponseReader::Feed(std::string_view data) {
    received_ += data.size();
    // One call may pass through several stages: an interim answer, the real header and the body
    // can all arrive in the same bytes.
    while (!data.empty() && (state_ == State::kHead || state_ == State::kBody)) {
        if (state_ == State::kBody) {
            FeedBody(data);
            continue;
        }
        const std::size_t old = head_.size();
        head_.append(data);
        // Anything but a status line is known from its first bytes.
        constexpr std::string_view kStart = "HTTP/1.";
        const std::size_t known = std::min(head_.size(), kStart.size());
        // Only the bytes received so far are compared, so a first piece of "HT" passes and waits,
        // while "<h" fails at once.
        if (std::string_view(head_).substr(0, known) != kStart.substr(0, known)) {
            return Fail(CURLE_WEIRD_SERVER_REPLY, "Unsupported HTTP/1 subversion in response");
        }
        // The terminator may straddle two calls, with up to three of its bytes already stored.
        // Starting three bytes back finds it without searching the whole header again.
        const auto end = head_.find("\r\n\r\n", old >= 3 ? old - 3 : 0);
        if (end == std::string::npos) {
            if (head_.size() > kMaxHead) {
                return Fail(CURLE_WEIRD_SERVER_REPLY, "Too large response headers");
            }
            return state_;
        }
        const std::size_t head_size = end + 4;
        // Keeps the part of the new bytes behind the header. With 90 bytes stored, 60 new ones and
        // a header of 100, the last 50 remain for the body.
        data = data.substr(data.size() - (head_.size() - head_size));
        head_.resize(head_size);
        ParseHead(head_size);
    }
    if (!data.empty()) {
        keep_alive_ = false;  // bytes beyond the response: the connection is not clean
    }
    return state_;
}

ResponseReader::State ResponseReader::ParseHead(std::size_t size) {
    std::string_view head(head_.data(), size - 4);
    const auto line_end = head.find("\r\n");
    const std::string_view status_line = head.substr(0, line_end);
    int status = 0;
    // The layout is fixed, as in "HTTP/1.1 200": the minor version at index 7, a space at 8 and
    // three digits at 9 to 11. The end pointer must be at 12, so "20x" is refused.
    if (!status_line.starts_with("HTTP/1.") || status_line.size() < 12 || status_line[8] != ' ' ||
        std::from_chars(status_line.data() + 9, status_line.data() + 12, status).ptr != status_line.data() + 12 ||
        status < 100) {
        return Fail(CURLE_WEIRD_SERVER_REPLY, "Unsupported HTTP/1 subversion in response");
    }
    const bool one_zero = status_line[7] == '0';
    if (status < 200 && status != 101) {
        // The state stays kHead, so Feed reads the next header block from the bytes that follow.
        head_.clear();  // an interim answer; the real one follows
        return state_;
    }
    status_ = status;
    version_ = one_zero ? "HTTP/1.0" : "HTTP/1.1";
    // This is the version's default, and must be set before the header loop so that a Connection
    // header can override it.
    keep_alive_ = !one_zero;
    std::string_view lines = line_end == std::string_view::npos ? std::string_view() : head.substr(line_end + 2);
    while (!lines.empty()) {
        const auto end = lines.find("\r\n");
        const auto line = lines.substr(0, end);
        lines = end == std::string_view::npos ? std::string_view() : lines.substr(end + 2);
        const auto colon = line.find(':');
        if (colon != std::string_view::npos) {
            Header(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
            // Header returns nothing; a bad Content-Length shows only in the state.
            if (state_ == State::kFailed) {
                return state_;
            }
        }
    }
    // The line views point into this buffer, so it can be cleared only after the last header has
    // been handled.
    head_.clear();
    // These answers have no body even when they declare a length, so this comes before the framing
    // and size checks.
    if (head_request_ || status_ == 204 || status_ == 304) {
        framing_ = Framing::kNone;
        return state_ = State::kDone;
    }
    // Chunked framing takes precedence over a declared length, which is then ignored.
    if (chunked_) {
        framing_ = Framing::kChunked;
    } else if (length_) {
        if (*length_ > max_body_) {
            return Fail(CURLE_FILESIZE_EXCEEDED, "Maximum file size exceeded");
        }
        framing_ = Framing::kLength;
        remaining_ = *length_;
        // Finishes here because an empty body brings no further bytes that would make FeedBody do
        // it.
        if (remaining_ == 0) {
            return state_ = State::kDone;
        }
    } else {
        // With neither chunks nor a length, only the peer's close marks the end, so the connection
        // cannot serve another request.
        framing_ = Framing::kToClose;
        keep_alive_ = false;
    }
    return state_ = State::kBody;
}

void ResponseReader::Header(std::string_view name, std::string_view value) {
    if (IEquals(name, "Content-Length")) {
        std::size_t n = 0;
        const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), n);
        // The whole value must be a number, so "12, 12" and overflowing values fail. A repeated
        // header is accepted only with the same value, as two lengths would leave the end of the
        // body unclear.
        if (ec != std::errc() || ptr != value.data() + value.size() || (length_ && *length_ != n)) {
            Fail(CURLE_WEIRD_SERVER_REPLY, "Invalid Content-Length: value");
            return;
        }
        length_ = n;
    } else if (IEquals(name, "Transfer-Encoding")) {
        const std::string v = Lower(value);
        // Chunked must be the last coding, as in "gzip, chunked", to decide where the body ends.
        chunked_ = v.size() >= 7 && v.compare(v.size() - 7, 7, "chunked") == 0;
    } else if (IEquals(name, "Connection")) {
        const std::string v = Lower(value);
        if (v.find("close") != std::string::npos) {
            keep_alive_ = false;
        } else if (v.find("keep-alive") != std::string::npos) {
            keep_alive_ = true;
        }
    } else if (IEquals(name, "Content-Encoding")) {
        content_encoding_ = Lower(value);
    } else if (IEquals(name, "Location")) {
        location_ = std::string(value);
    }
}

// The body never grows beyond max_body_: a piece that does not fit is refused whole. A declared
// length was checked earlier, so this mainly stops chunked bodies and those that run to the close.
ResponseReader::State ResponseReader::Append(std::string_view bytes) {
    if (body_.size() + bytes.size() > max_body_) {
        return Fail(CURLE_WRITE_ERROR, "Failure writing output to destination");
    }
    body_.append(bytes);
    return state_;
}

ResponseReader::State ResponseReader::FeedBody(std::string_view& data) {
    switch (framing_) {
        case Framing::kLength: {
            const std::size_t n = std::min(remaining_, data.size());
            Append(data.substr(0, n));
            data.remove_prefix(n);
            remaining_ -= n;
            // The state is tested too, so that a failure in Append is not overwritten with kDone.
            if (remaining_ == 0 && state_ == State::kBody) {
                state_ = State::kDone;
            }
            return state_;
        }
        case Framing::kChunked:
            return FeedChunked(data);
        case Framing::kToClose:
            Append(data);
            data = {};
            return state_;
        case Framing::kNone:
            break;
    }
    return state_ = State::kDone;
}

// Reads the chunks as a cycle of size line, data and line end, until a size of 0 leads to the
// trailer. "4\r\nWiki\r\n0\r\n\r\n" goes through kSize (4), kData, kDataEnd, kSize (0) and
// kTrailer to kDone, with "Wiki" in the body.
ResponseReader::State ResponseReader::FeedChunked(std::string_view& data) {
    while (!data.empty() && state_ == State::kBody) {
        if (chunk_ == Chunk::kData) {
            // A chunk may span many calls; remaining_ carries the count still due. It is above
            // zero on entry, since a zero size goes to the trailer instead.
            const std::size_t n = std::min(remaining_, data.size());
            Append(data.substr(0, n));
            data.remove_prefix(n);
            remaining_ -= n;
            if (remaining_ == 0) {
                chunk_ = Chunk::kDataEnd;
            }
            continue;
        }
        // A line: the size line, the end of a chunk's data, or a trailer line.
        const auto nl = data.find('\n');
        line_.append(data.substr(0, nl));
        // Checked before the line is complete, so a line that never ends cannot grow the buffer
        // without bound.
        if (line_.size() > kMaxChunkLine) {
            return Fail(CURLE_RECV_ERROR, "Chunk line too long");
        }
        if (nl == std::string_view::npos) {
            data = {};
            return state_;
        }
        data.remove_prefix(nl + 1);
        std::string_view line = line_;
        if (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        switch (chunk_) {
            case Chunk::kSize: {
                // Anything after a semicolon or blank is an extension and is ignored: "1a;x=y"
                // gives a size of 26.
                const auto digits = line.substr(0, textfmt::FindFirstOf(line, "; \t"));
                std::size_t size = 0;
                const auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), size, 16);
                // Fifteen hex digits are 60 bits, which fit a 64-bit size. The end pointer check
                // refuses a "0x" prefix, because parsing stops at the 'x'.
                if (digits.empty() || digits.size() > 15 || ec != std::errc() ||
                    ptr != digits.data() + digits.size()) {
                    return Fail(CURLE_RECV_ERROR, "Illegal or missing hexadecimal sequence in chunked-encoding");
                }
                remaining_ = size;
                chunk_ = size == 0 ? Chunk::kTrailer : Chunk::kData;
                break;
            }
            case Chunk::kDataEnd:
                if (!line.empty()) {
                    return Fail(CURLE_RECV_ERROR, "Malformed encoding found in chunked-encoding");
                }
                chunk_ = Chunk::kSize;
                break;
            case Chunk::kTrailer:
                // Trailer lines are read and dropped; the empty line after them ends the response.
                if (line.empty()) {
                    state_ = State::kDone;
                }
                break;
            case Chunk::kData:
                break;
        }
        // The view used in the switch points into line_, so the buffer is emptied only afterwards,
        // ready for the next line.
        line_.clear();
    }
    return state_;
}

// What a close means depends on the progress: it completes a body without declared framing, fails
// an unfinished header or body, and leaves a finished or failed response as it was.
ResponseReader::State ResponseReader::Close() {
    keep_alive_ = false;
    if (state_ == State::kBody && framing_ == Framing::kToClose) {
        return state_ = State::kDone;
    }
    if (state_ == State::kHead) {
        // The count covers all bytes ever fed, so a close after an interim answer is reported as a
        // broken header, not as an empty reply.
        return Fail(received_ == 0 ? CURLE_GOT_NOTHING : CURLE_RECV_ERROR,
                    received_ == 0 ? "Empty reply from server" : "Connection closed in the response header");
    }
    if (state_ == State::kBody) {
        return Fail(CURLE_PARTIAL_FILE, "transfer closed with outstanding read data remaining");
    }
    return state_;
}

}  // namespace curl::http1
