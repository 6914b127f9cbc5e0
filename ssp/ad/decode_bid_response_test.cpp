#include "ssp/ad/decode_bid_response.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ssp/customapi/decode.h"
#include "ssp/textfmt/ascii.h"

namespace ad {
namespace {

TEST(DecodeBidResponse, ReadsTheKeysTheAuctionUses) {
    BidResponse r;
    const auto ec = DecodeBidResponse(R"({"id":"resp","bidid":"b","cur":"USD","nbr":0,"ext":{"x":1},
        "seatbid":[{"seat":"s1","group":0,"bid":[
            {"id":"bid-1","impid":"1","price":1.5,"adid":"ad","cid":"c","adm":"<div></div>","nurl":"n",
             "burl":"b","lurl":"l","crid":"cr","w":300,"h":250,"adomain":["x.example"]},
            null,
            {"impid":"2","price":3}]}]})",
                                      r);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_EQ(r.ID, "resp");
    EXPECT_EQ(r.BidID, "b");
    EXPECT_EQ(r.Cur, "USD");
    ASSERT_EQ(r.SeatBids.size(), 1u);
    const SeatBid& s = r.SeatBids[0];
    EXPECT_EQ(s.Seat, "s1");
    ASSERT_EQ(s.Bids.size(), 3u);
    ASSERT_TRUE(s.Bids[0]);
    EXPECT_EQ(s.Bids[0]->ImpID, "1");
    EXPECT_EQ(s.Bids[0]->Price, 1.5);
    EXPECT_EQ(s.Bids[0]->AdID, "ad");
    EXPECT_EQ(s.Bids[0]->CID, "c");
    EXPECT_EQ(s.Bids[0]->AdM, "<div></div>");
    EXPECT_EQ(s.Bids[0]->NURL, "n");
    EXPECT_EQ(s.Bids[0]->BURL, "b");
    EXPECT_EQ(s.Bids[0]->LURL, "l");
    EXPECT_FALSE(s.Bids[1]);
    ASSERT_TRUE(s.Bids[2]);
    EXPECT_EQ(s.Bids[2]->Price, 3.0);
}

TEST(DecodeBidResponse, KeysMatchWithoutRegardToCase) {
    BidResponse r;
    EXPECT_FALSE(
        DecodeBidResponse(R"({"ID":"x","SeatBid":[{"BID":[{"ImpId":"9","PRICE":2}]}],"Cur":"EUR"})", r));
    EXPECT_EQ(r.ID, "x");
    EXPECT_EQ(r.Cur, "EUR");
    ASSERT_EQ(r.SeatBids.size(), 1u);
    ASSERT_EQ(r.SeatBids[0].Bids.size(), 1u);
    EXPECT_EQ(r.SeatBids[0].Bids[0]->ImpID, "9");
    EXPECT_EQ(r.SeatBids[0].Bids[0]->Price, 2.0);
}

TEST(DecodeBidResponse, WrongTypesAreReportedAndTheRestIsKept) {
    BidResponse r;
    const auto ec = DecodeBidResponse(
        R"({"id":7,"cur":"USD","seatbid":[{"bid":[{"impid":"1","price":"1.5","adid":"a"}]}]})", r);
    EXPECT_TRUE(ec);
    EXPECT_EQ(r.ID, "");
    EXPECT_EQ(r.Cur, "USD");
    ASSERT_EQ(r.SeatBids.size(), 1u);
    ASSERT_EQ(r.SeatBids[0].Bids.size(), 1u);
    EXPECT_EQ(r.SeatBids[0].Bids[0]->ImpID, "1");
    EXPECT_EQ(r.SeatBids[0].Bids[0]->Price, 0.0);
    EXPECT_EQ(r.SeatBids[0].Bids[0]->AdID, "a");
}

TEST(DecodeBidResponse, TextThatIsNotJsonFillsNothing) {
    for (const char* body : {"<html>oops</html>", "{\"id\":\"x\"", "{\"id\":\"x\"} trailing", ""}) {
        BidResponse r;
        EXPECT_TRUE(DecodeBidResponse(body, r)) << body;
        EXPECT_EQ(r.ID, "") << body;
    }
    BidResponse r;
    EXPECT_TRUE(DecodeBidResponse("[1,2]", r));
    EXPECT_FALSE(DecodeBidResponse("null", r));
    EXPECT_FALSE(DecodeBidResponse(R"({"seatbid":null})", r));
    EXPECT_TRUE(r.SeatBids.empty());
}

TEST(DecodeBidResponse, ALaterMemberFillingTheSameFieldStays) {
    BidResponse r;
    EXPECT_FALSE(DecodeBidResponse(R"({"id":"a","ID":"b","cur":"x","cur":"y"})", r));
    EXPECT_EQ(r.ID, "b");
    EXPECT_EQ(r.Cur, "y");

    r = {};
    EXPECT_FALSE(DecodeBidResponse(R"({"seatbid":[{"bid":[{"price":1}]}],"seatbid":null})", r));
    EXPECT_TRUE(r.SeatBids.empty());

    r = {};  // a wrong type later on is reported and leaves the earlier value
    EXPECT_TRUE(DecodeBidResponse(R"({"cur":"x","cur":7})", r));
    EXPECT_EQ(r.Cur, "x");
}

// The answer read through a parsed tree, walked member by member: the reference
// for answers without repeated keys.
class TreeReader {
  public:
    boost::system::error_code Read(std::string_view body, BidResponse& out) {
        boost::json::parse_options opts;
        opts.allow_invalid_utf8 = true;
        const boost::json::value doc = boost::json::parse(body, error_, {}, opts);
        if (error_) {
            return error_;
        }
        if (doc.is_object()) {
            Response(doc.get_object(), out);
        } else if (!doc.is_null()) {
            Wrong();
        }
        return error_;
    }

  private:
    using Field = std::function<void(std::string_view, const boost::json::value&)>;

    void Wrong() {
        if (!error_) {
            error_ = customapi::make_error_code(customapi::DecodeError::kWrongType);
        }
    }
    void Text(const boost::json::value& v, std::string& out) {
        if (v.is_string()) {
            out.assign(v.get_string().data(), v.get_string().size());
        } else if (!v.is_null()) {
            Wrong();
        }
    }
    void Members(const boost::json::object& o, std::vector<std::string_view> names, const Field& field) {
        for (const auto& kv : o) {
            const std::string_view key(kv.key().data(), kv.key().size());
            auto chosen = std::find(names.begin(), names.end(), key);
            if (chosen == names.end()) {
                chosen = std::find_if(names.begin(), names.end(), [&](std::string_view n) {
                    return textfmt::EqualsIgnoringAsciiCase(n, key);
                });
            }
            if (chosen != names.end()) {
                field(*chosen, kv.value());
            }
        }
    }
    template <class T, class F>
    void List(const boost::json::value& v, std::vector<T>& out, F read) {
        if (!v.is_null() && !v.is_array()) {
            Wrong();
            return;
        }
        out.clear();
        if (v.is_array()) {
            for (const auto& e : v.get_array()) {
                auto& element = out.emplace_back();
                if (e.is_object()) {
                    read(e.get_object(), element);
                } else if (!e.is_null()) {
                    Wrong();
                }
            }
        }
    }
    void Response(const boost::json::object& o, BidResponse& r) {
        Members(o, {"id", "seatbid", "bidid", "cur"}, [&](std::string_view name, const boost::json::value& v) {
            if (name == "seatbid") {
                List(v, r.SeatBids, [&](const boost::json::object& so, SeatBid& s) { Seat(so, s); });
            } else {
                Text(v, name == "id" ? r.ID : name == "bidid" ? r.BidID : r.Cur);
            }
        });
    }
    void Seat(const boost::json::object& o, SeatBid& s) {
        Members(o, {"bid", "seat"}, [&](std::string_view name, const boost::json::value& v) {
            if (name == "seat") {
                Text(v, s.Seat);
            } else {
                List(v, s.Bids, [&](const boost::json::object& bo, std::optional<Bid>& b) { OneBid(bo, b.emplace()); });
            }
        });
    }
    void OneBid(const boost::json::object& o, Bid& b) {
        Members(o, {"impid", "price", "adid", "cid", "adm", "nurl", "burl", "lurl"},
                [&](std::string_view name, const boost::json::value& v) {
                    if (name != "price") {
                        Text(v, name == "impid"  ? b.ImpID
                                : name == "adid" ? b.AdID
                                : name == "cid"  ? b.CID
                                : name == "adm"  ? b.AdM
                                : name == "nurl" ? b.NURL
                                : name == "burl" ? b.BURL
                                                 : b.LURL);
                    } else if (v.is_number()) {
                        b.Price = v.to_number<double>();
                    } else if (!v.is_null()) {
                        Wrong();
                    }
                });
    }

    boost::system::error_code error_;
};

std::string Flat(const BidResponse& r) {
    std::ostringstream out;
    out << r.ID << '|' << r.BidID << '|' << r.Cur;
    for (const auto& s : r.SeatBids) {
        out << "\n seat " << s.Seat;
        for (const auto& b : s.Bids) {
            if (!b) {
                out << "\n  null";
                continue;
            }
            out << "\n  " << b->ImpID << '|' << b->Price << '|' << b->AdID << '|' << b->CID << '|' << b->AdM << '|'
                << b->NURL << '|' << b->BURL << '|' << b->LURL;
        }
    }
    return out.str();
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(DecodeBidResponse, SameAsWalkingTheParsedTree) {
    std::vector<std::string> bodies = {
        R"({"id":"r","seatbid":[{"seat":"s","bid":[{"impid":"1","price":2.5,"adm":"<b>\u00e9\"</b>"}]}]})",
        R"({"Id":"r","SEATBID":[{"Bid":[{"ImpID":"1","Price":-3,"NURL":"n"}],"Seat":"x"}],"BidId":"b"})",
        R"({"seatbid":[1,null,{"bid":"x"},{"bid":[null,2,[3],{"price":{"a":1},"adid":["x"]}]}]})",
        R"({"seatbid":{"bid":[]},"id":[1,{"id":2}],"cur":true,"ext":{"seatbid":[{"bid":[{"price":9}]}]}})",
        R"({"seatbid":[{"bid":[{"price":18446744073709551615,"impid":null,"lurl":"l"}]},{"seat":null}]})",
        R"({"seatbid":[{"bid":[{"price":1e400}]}]})",
        "[]", "7", "\"x\"", "null", "{}", "{\"seatbid\":null}", " {\"id\" : \"sp\" } ", "",
        std::string("{\"adm\":\"\xff\xfe\",\"id\":\"\xc3\"}"),
        std::string(40, '[') + std::string(40, ']'),
    };
    // One value of each kind in each place, alone in its answer: each wrong type
    // must be the one reported.
    for (const char* v : {"1", "true", "\"t\"", "null", "[1]", "{\"a\":[]}", "[]", "{}"}) {
        for (const char* shape : {R"({"id":%})", R"({"seatbid":%})", R"({"seatbid":[%]})", R"({"seatbid":[{"seat":%}]})",
                                  R"({"seatbid":[{"bid":%}]})", R"({"seatbid":[{"bid":[%]}]})",
                                  R"({"seatbid":[{"bid":[{"price":%}]}]})", R"({"seatbid":[{"bid":[{"lurl":%}]}]})",
                                  R"({"other":%,"id":"x"})", "%"}) {
            std::string body = shape;
            body.replace(body.find('%'), 1, v);
            bodies.push_back(body);
        }
    }
    const std::filesystem::path answers = std::filesystem::path(ORVANE_REALWORLD_DIR) / "openrtb" / "responses";
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(answers)) {
        bodies.push_back(ReadFile(entry.path()));
        ++files;
    }
    EXPECT_GT(files, 0u);
    // Every cut of a full answer: text that is not one JSON value fills nothing.
    const std::string full = bodies.front();
    for (std::size_t n = 0; n < full.size(); ++n) {
        bodies.push_back(full.substr(0, n));
    }
    for (const auto& body : bodies) {
        BidResponse streamed, walked;
        const auto ec = DecodeBidResponse(body, streamed);
        const auto expected = TreeReader().Read(body, walked);
        EXPECT_EQ(ec, expected) << body;
        EXPECT_EQ(Flat(streamed), Flat(walked)) << body;
    }
}

}  // namespace
}  // namespace ad
