#pragma once
// Command line of orvane-mock-dsp, a stand-in bidder for trying the service out
// and for its tests and benchmarks.

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace mockdsp {

struct Options {
    std::string address = "127.0.0.1";
    std::uint16_t port = 0;  // 0: any free port (printed at start)
    double price = 1.5;      // per thousand impressions
    std::chrono::milliseconds delay{0};
    unsigned status = 200;
    std::string adm = "<div>Mock ad</div>";
    std::string seat = "mock";
    bool no_bid = false;  // answer 204 without a body
};

struct ParsedOptions {
    Options options;
    std::string error;  // empty when the arguments were fine
    bool help = false;
};

ParsedOptions ParseOptions(const std::vector<std::string>& args);

extern const char* const kUsage;

/// The answer to one bid request: one bid per impression of `bid_request` (its
/// "imp" ids), under the request's "id". Text that is not a bid request gets a
/// bid for impression "1".
std::string BidResponseFor(std::string_view bid_request, const Options& o);

}  // namespace mockdsp
