/*
 * Checks the encoder's exact output text, so a changed key order, number form or escape fails
 * here. One filled record and several default ones cover the optional keys, and two further cases
 * parse the text back and nest the object in a larger document.
 */
#include "ssp/customapi/encode.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

namespace {

using customapi::CustomResponse;

// Every field that can be written is non-empty here. Bidderid and NURL are set too, so that a leak
// of either would show in the output.
CustomResponse Full() {
    CustomResponse r;
    r.ID = "resp";
    r.BidID = "bid";
    r.Currency = "USD";
    r.Seat = "seat1";
    r.Imp = "1";
    r.AdID = "ad";
    r.CID = "c";
    r.Adm = "<div>";
    r.Price = 2.5;
    r.Bidderid = 77;
    r.NURL = "http://127.0.0.1/win";
    r.BURL = "http://127.0.0.1/bill";
    return r;
}

TEST(EncodeResponse, KeyOrderAndNeverWrittenFields) {
    EXPECT_EQ(customapi::EncodeResponse(Full()),
              R"({"id":"resp","bidid":"bid","cur":"USD","seat":"seat1","imp":"1","adid":"ad","cid":"c",)"
              R"("adm":"\u003cdiv\u003e","price":2.5,"burl":"http://127.0.0.1/bill"})");
}

TEST(EncodeResponse, EmptyOptionalKeysAreLeftOut) {
    CustomResponse r;
    r.NURL = "http://127.0.0.1/win";
    r.Bidderid = 3;
    EXPECT_EQ(customapi::EncodeResponse(r), R"({"id":"","imp":"","adm":"","price":0})");
}

TEST(EncodeResponse, PriceForms) {
    // The pairs straddle the switches to exponent form: 0.000001 stays decimal while 0.0000001
    // becomes 1e-7, and 1e20 is spelled out in full while 1e21 is not. The sum 0.1 + 0.2 keeps all
    // 17 digits needed to read back the same double.
    const struct {
        double price;
        const char* text;
    } cases[] = {
        {2.5, "2.5"},
        {0.0000001, "1e-7"},
        {0.000001, "0.000001"},
        {1e21, "1e+21"},
        {1e20, "100000000000000000000"},
        {0.1 + 0.2, "0.30000000000000004"},
        {-3, "-3"},
        {1234.5678, "1234.5678"},
    };
    for (const auto& c : cases) {
        CustomResponse r;
        r.Price = c.price;
        EXPECT_EQ(customapi::EncodeResponse(r),
                  std::string(R"({"id":"","imp":"","adm":"","price":)") + c.text + "}");
    }
}

TEST(EncodeResponse, CreativeReadsBackUnchanged) {
    CustomResponse r = Full();
    r.Adm = "<a href=\"x?a=1&b=2\">\u2028</a>\n\t\\";
    const std::string json = customapi::EncodeResponse(r);
    EXPECT_EQ(json.find('<'), std::string::npos);
    EXPECT_EQ(json.find('&'), std::string::npos);
    EXPECT_NE(json.find(R"(\u003ca href=\"x?a=1\u0026b=2\"\u003e\u2028\u003c/a\u003e\n\t\\)"),
              std::string::npos);
    // Escaping must change only the JSON spelling: a parser has to give back the original bytes,
    // line separator included.
    EXPECT_EQ(boost::json::parse(json).at("adm").as_string(), r.Adm);
}

TEST(EncodeResponse, WritesInsideALargerDocument) {
    std::string out;
    jsonwriter::Writer w(out);
    w.BeginObject();
    w.Key("ads");
    w.BeginObject();
    w.Key("a");
    // The caller writes the key first, since WriteResponse adds just the object as that key's
    // value.
    customapi::WriteResponse(w, CustomResponse{});
    w.Key("b");
    customapi::WriteResponse(w, CustomResponse{});
    w.EndObject();
    w.EndObject();
    EXPECT_EQ(
        out,
        R"({"ads":{"a":{"id":"","imp":"","adm":"","price":0},"b":{"id":"","imp":"","adm":"","price":0}}})");
}

}  // namespace
