// Bidder answers of any shape, cut into reads of any size: the reader must stay
// inside the bytes, keep the body within its limit, and reach the same outcome
// whichever way the bytes were split.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "ssp/curl/http1.h"

namespace {

using curl::http1::ResponseReader;

constexpr std::size_t kMaxBody = 4096;

ResponseReader ReadAll(std::string_view wire, std::size_t step, bool close) {
    ResponseReader r(kMaxBody);
    for (std::size_t at = 0; at < wire.size(); at += step) {
        if (r.state() == ResponseReader::State::kFailed) {
            break;
        }
        r.Feed(wire.substr(at, step));  // after the end too: excess bytes must be noticed
    }
    if (close && r.state() != ResponseReader::State::kDone && r.state() != ResponseReader::State::kFailed) {
        r.Close();
    }
    return r;
}

}  // namespace

// First byte: the read size (1 to 128) and whether the peer closes after the bytes.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::size_t step = (data[0] & 0x7f) + 1;
    const bool close = (data[0] & 0x80) != 0;
    const std::string_view wire(reinterpret_cast<const char*>(data + 1), size - 1);
    auto split = ReadAll(wire, step, close);
    auto whole = ReadAll(wire, wire.empty() ? 1 : wire.size(), close);
    if (split.state() != whole.state() || split.status() != whole.status() || split.body() != whole.body() ||
        split.keep_alive() != whole.keep_alive() || split.error() != whole.error()) {
        __builtin_trap();
    }
    if (split.body().size() > kMaxBody) {
        __builtin_trap();
    }
    if (split.state() == ResponseReader::State::kDone && (split.status() < 100 || split.status() > 999)) {
        __builtin_trap();
    }
    return 0;
}
