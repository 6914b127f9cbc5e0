// Feeds arbitrary bytes through the ad request path: decode, validate, build the
// bid request, set each bidder's fields and serialise. Whatever the input, the
// bytes sent to bidders must be one valid JSON document, and text written by the
// response encoder must read back as the text that went in.

#include <boost/json/parse.hpp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "ssp/customapi/decode.h"
#include "ssp/customapi/encode.h"
#include "ssp/request25/form.h"
#include "ssp/request25/serialize.h"
#include "ssp/validate/validate.h"

namespace {

// Valid JSON, as deep as the request decoder lets an ad request be (bidders'
// "ext" objects are passed on as they came).
void MustParse(const std::string& json) {
    boost::json::parse_options options;
    options.max_depth = 10000;
    boost::system::error_code ec;
    boost::json::parse(json, ec, {}, options);
    if (ec) {
        std::abort();
    }
}

// The price as written, read back exactly: Boost.JSON's parser may land one unit
// in the last place off for long exponents, which says nothing of the encoder.
double PriceText(const std::string& json) {
    const auto at = json.find("\"price\":");
    if (at == std::string::npos) {
        std::abort();
    }
    return std::strtod(json.c_str() + at + 8, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    customapi::CustomRequest req;
    if (customapi::DecodeRequest(body, req)) {
        return 0;
    }
    (void)validate::ValidateRequest(req);
    auto br = request25::FormCommonObjects(req);
    auto first = request25::Serialize(br);
    if (!first) {
        std::abort();  // decoded numbers are always finite
    }
    MustParse(*first);
    for (const auto& dsp : req.Dsp) {
        request25::SetDspFields(br, dsp, req.TMax);
        auto again = request25::Serialize(br);
        if (!again) {
            std::abort();
        }
        MustParse(*again);
    }

    // Decoded text is valid UTF-8, so it must survive the response encoder exactly.
    customapi::CustomResponse resp;
    resp.ID = req.ID;
    resp.Adm = req.Device ? req.Device->UA : req.ID;
    resp.Price = req.Imp.empty() ? 0 : req.Imp.front().BidFloor;
    const std::string out = customapi::EncodeResponse(resp);
    boost::system::error_code ec;
    auto v = boost::json::parse(out, ec);
    if (ec || v.at("id").as_string() != resp.ID || v.at("adm").as_string() != resp.Adm ||
        PriceText(out) != resp.Price) {
        std::abort();
    }
    return 0;
}
