// Feeds arbitrary bytes through the OpenRTB entry's codec. The first byte picks
// the path: even, the upstream bid request (checked, then each layout's DSP
// body); odd, a DSP's answer (the bid members the answer passes on). Whatever
// the input, every body a DSP receives and every bid response must be one valid
// JSON document, and a DSP body must keep the upstream's impressions as sent.

#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>
#include <string_view>

#include "ssp/openrtb/bid_answer.h"
#include "ssp/openrtb/bid_request.h"
#include "ssp/openrtb/dsp_body.h"

namespace {

boost::json::value MustParse(std::string_view json) {
    boost::json::parse_options options;
    options.max_depth = 100000;
    options.allow_invalid_utf8 = true;
    boost::system::error_code ec;
    boost::json::value v = boost::json::parse(json, ec, {}, options);
    if (ec) {
        std::abort();
    }
    return v;
}

void Request(std::string_view text) {
    openrtb::UpstreamRequest up;
    if (!openrtb::DecodeBidRequest(std::string(text), up).empty()) {
        return;
    }
    const boost::json::value upstream = MustParse(up.text);
    const std::vector<std::string> cur = {"USD"};
    const auto top = openrtb::Members(up.text);
    for (openrtb::Layout layout : {openrtb::Layout::k25, openrtb::Layout::k26}) {
        openrtb::DspEdits edits;
        edits.request_id = "11111111-2222-4333-8444-555555555555";
        edits.tmax = 250;
        edits.at = 1;
        edits.cur = &cur;
        edits.layout = layout;
        const boost::json::value body = MustParse(openrtb::DspBody(top, edits));
        if (body.at("imp") != upstream.at("imp") || body.at("id").as_string() != edits.request_id) {
            std::abort();
        }
    }
}

void Answer(std::string_view text) {
    std::map<std::string, customapi::CustomResponse> winners;
    for (std::uint32_t i = 0; i < 4; ++i) {
        const std::string_view bid = openrtb::FindBid(text, i);
        if (!bid.empty() && bid.front() != '{') {
            std::abort();
        }
        customapi::CustomResponse& w = winners[std::to_string(i)];
        w.Bidderid = 1;
        w.BidOrdinal = i;
        w.Adm = "<div>\xff</div>";
    }
    const std::map<std::int64_t, std::string> answers = {{1, std::string(text)}};
    // Only an answer that is one JSON value makes winners, so only then must the
    // members it passes on make a valid response.
    boost::system::error_code ec;
    boost::json::parse(text, ec);
    if (!ec) {
        MustParse(openrtb::BidResponseBody("up", winners, answers, "USD"));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) {
        Request(text);
    } else {
        Answer(text);
    }
    return 0;
}
