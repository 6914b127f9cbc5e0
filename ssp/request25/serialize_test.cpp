#include "ssp/request25/serialize.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <fstream>
#include <sstream>

#include "ssp/customapi/decode.h"
#include "ssp/request25/form.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A full ad request, through decode, build, the first bidder's fields and
// serialisation, gives exactly the stored bytes.
TEST(Serialize, FullRequestGolden) {
    const std::string body = ReadFile("testdata/full_request.json");
    std::string want = ReadFile("testdata/full_bid_request.json");
    while (!want.empty() && want.back() == '\n') {
        want.pop_back();
    }
    auto req = customapi::DecodeRequest(body);
    ASSERT_TRUE(req.has_value()) << req.error().message();
    auto br = request25::FormCommonObjects(*req);
    ASSERT_FALSE(req->Dsp.empty());
    request25::SetDspFields(br, req->Dsp[0], req->TMax);
    auto got = request25::Serialize(br);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, want);
    // The bytes are JSON that a standard reader accepts.
    EXPECT_NO_THROW(boost::json::parse(*got));
}

}  // namespace
