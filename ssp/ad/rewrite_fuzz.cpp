// Feeds bidder-controlled texts (creative, ids, notice templates) through the
// rewriting of a winner.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "ssp/ad/rewrite.h"
#include "ssp/logger/logger.h"

namespace {

// Splits the input at NUL bytes into the winner's texts, creative last.
std::string_view Next(std::string_view& in) {
    const auto at = in.find('\0');
    if (at == std::string_view::npos) {
        std::string_view all = in;
        in = {};
        return all;
    }
    std::string_view part = in.substr(0, at);
    in.remove_prefix(at + 1);
    return part;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool quiet = [] {
        logger::SetSinkForTesting([](logger::Output, std::string_view) {});
        return true;
    }();
    (void)quiet;
    std::string_view in(reinterpret_cast<const char*>(data), size);
    if (in.empty()) {
        return 0;
    }
    const unsigned char flags = static_cast<unsigned char>(in.front());
    in.remove_prefix(1);

    customapi::CustomResponse w;
    w.ID = std::string(Next(in));
    w.AdID = std::string(Next(in));
    w.CID = std::string(Next(in));
    w.NURL = std::string(Next(in));
    w.BURL = std::string(Next(in));
    w.Adm = std::string(in);
    w.Price = (flags & 1) ? 1e300 : static_cast<double>(flags) / 7;
    w.Bidderid = static_cast<std::int64_t>(flags) - 100;

    const ad::RunValues run{"0f8fad5b-d9cb-469f-a165-70867728950e", (flags & 2) ? "video" : "banner",
                            (flags & 4) ? "12ab" : "", 0};
    const ad::LinkSettings links{"ads.example", 8979, "fuzz-key"};
    const ad::PriceKeys keys{"auction-key-1", (flags & 8) ? "" : "openrtb-key-2"};
    const ad::RewrittenWinner r = ad::RewriteWinner(std::move(w), run, links, keys);
    if (r.overlay && !r.document) {
        __builtin_trap();  // an overlay is always stored as a document too
    }
    return 0;
}
