#pragma once
// Plain HTTP/1.1 on the wire, as the direct client speaks it: which URLs it can
// serve, the request head it writes, and an incremental reader of the answer.

#include <curl/curl.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace curl::http1 {

/// An "http://" URL the direct client serves: no user part, a host and an
/// optional port, a target of plain printable characters.
struct Target {
    std::string host;         // without the brackets of an IPv6 literal
    std::string port;         // "80" when the URL names none
    std::string host_header;  // the Host header's value: host, and ":port" unless 80
    std::string path;         // origin form, "/" at least; no fragment
};

/// The URL's target, or nothing when the URL is one to leave to libcurl.
std::optional<Target> DirectTarget(std::string_view url);

/// Appends the request line and header block (ending with the empty line) to
/// `out`. `headers` follow libcurl's conventions: "Name: value" is sent,
/// "Name:" sends nothing (and keeps a default of that name out), "Name;" sends
/// the header with an empty value.
void WriteHead(std::string& out, std::string_view method, const Target& target,
               const std::vector<std::string>& headers, std::optional<std::size_t> body_size);

/// Reads one response from the bytes of a connection, fed as they arrive.
class ResponseReader {
  public:
    enum class State { kHead, kBody, kDone, kFailed };

    /// `max_body`: a declared length beyond it fails at once
    /// (CURLE_FILESIZE_EXCEEDED), an undeclared body growing beyond it fails
    /// when it does (CURLE_WRITE_ERROR).
    explicit ResponseReader(std::size_t max_body, bool head_request = false)
        : max_body_(max_body), head_request_(head_request) {}

    /// Takes the next bytes. Bytes past the end of the response are not taken
    /// (the connection is then not reused).
    State Feed(std::string_view data);
    /// The peer closed: completes a body that runs to the close, or fails.
    State Close();

    State state() const { return state_; }
    int status() const { return status_; }
    /// "HTTP/1.0" or "HTTP/1.1" (static text) once the status line is read.
    std::string_view version() const { return version_; }
    /// Whether the connection may carry another request.
    bool keep_alive() const { return keep_alive_ && state_ == State::kDone; }
    const std::string& content_encoding() const { return content_encoding_; }
    const std::string& location() const { return location_; }
    std::string& body() { return body_; }
    std::size_t received() const { return received_; }
    CURLcode error() const { return error_; }
    const std::string& error_text() const { return error_text_; }

  private:
    State Fail(CURLcode code, std::string text);
    State ParseHead(std::size_t end);
    void Header(std::string_view name, std::string_view value);
    State FeedBody(std::string_view& data);
    State FeedChunked(std::string_view& data);
    State Append(std::string_view bytes);

    enum class Framing { kNone, kLength, kChunked, kToClose };
    enum class Chunk { kSize, kData, kDataEnd, kTrailer };

    std::size_t max_body_;
    bool head_request_;
    State state_ = State::kHead;
    std::string head_;
    int status_ = 0;
    std::string_view version_;
    bool keep_alive_ = true;
    std::string content_encoding_;
    std::string location_;
    std::optional<std::size_t> length_;
    bool chunked_ = false;
    Framing framing_ = Framing::kNone;
    std::size_t remaining_ = 0;
    Chunk chunk_ = Chunk::kSize;
    std::string line_;
    std::string body_;
    std::size_t received_ = 0;
    CURLcode error_ = CURLE_OK;
    std::string error_text_;
};

}  // namespace curl::http1
