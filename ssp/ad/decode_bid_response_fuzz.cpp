// Bidder answers of any shape: the decoder must stay inside the bytes and, for an
// answer without repeated keys in one object, give what walking the parsed tree
// gives — the same fields, the same error. (With repeated keys the decoder keeps
// the later member where the tree keeps the first key's place.)

#include <boost/json/basic_parser_impl.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ssp/ad/decode_bid_response.h"
#include "ssp/ad/decode_bid_response_reference.h"

namespace {

namespace json = boost::json;
using boost::system::error_code;

// Finds a key repeated within one object.
class RepeatedKeys {
  public:
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    bool found = false;

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }
    bool on_object_begin(error_code&) {
        // Each open object has its own list, so {"a":[{"a":1}]} holds no repeated key. Arrays need
        // none: once one ends, the object around it is on top again.
        keys_.emplace_back();
        return true;
    }
    bool on_object_end(std::size_t, error_code&) {
        keys_.pop_back();
        return true;
    }
    bool on_array_begin(error_code&) { return true; }
    bool on_array_end(std::size_t, error_code&) { return true; }
    bool on_key_part(json::string_view s, std::size_t, error_code&) {
        part_.append(s.data(), s.size());
        return true;
    }
    bool on_key(json::string_view s, std::size_t, error_code&) {
        part_.append(s.data(), s.size());
        for (const auto& k : keys_.back()) {
            // The comparison is exact, so "id" beside "ID" does not count as repeated. Such
            // answers are still compared, as both readers then let the later member win.
            found = found || k == part_;
        }
        keys_.back().push_back(part_);
        part_.clear();
        return true;
    }
    bool on_string_part(json::string_view, std::size_t, error_code&) { return true; }
    bool on_string(json::string_view, std::size_t, error_code&) { return true; }
    bool on_number_part(json::string_view, error_code&) { return true; }
    bool on_int64(std::int64_t, json::string_view, error_code&) { return true; }
    bool on_uint64(std::uint64_t, json::string_view, error_code&) { return true; }
    bool on_double(double, json::string_view, error_code&) { return true; }
    bool on_bool(bool, error_code&) { return true; }
    bool on_null(error_code&) { return true; }
    bool on_comment_part(json::string_view, error_code&) { return true; }
    bool on_comment(json::string_view, error_code&) { return true; }

  private:
    std::vector<std::vector<std::string>> keys_;
    std::string part_;
};

// The error is dropped on purpose of the result: for text that breaks off, the answer covers the
// keys read up to that point.
bool HasRepeatedKeys(std::string_view body) {
    json::parse_options opts;
    opts.allow_invalid_utf8 = true;
    json::basic_parser<RepeatedKeys> parser(opts);
    error_code ec;
    parser.write_some(false, body.data(), body.size(), ec);
    return parser.handler().found;
}

}  // namespace

// Decoding comes first, so that every input exercises the decoder's memory accesses, including
// those whose result is not compared afterwards.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    ad::BidResponse streamed;
    const error_code ec = ad::DecodeBidResponse(body, streamed);
    // A repeat anywhere ends the run here, even inside a value the decoder skips, because the scan
    // knows nothing of fields.
    if (HasRepeatedKeys(body)) {
        return 0;
    }
    ad::BidResponse walked;
    const error_code expected = ad::reference::TreeReader().Read(body, walked);
    // The error codes must agree as well as the contents, so malformed text has to give the same
    // parser error on both sides. Aborting is how the fuzzer learns of a failing input.
    if (ec != expected || ad::reference::Flat(streamed) != ad::reference::Flat(walked)) {
        std::abort();
    }
    return 0;
}
