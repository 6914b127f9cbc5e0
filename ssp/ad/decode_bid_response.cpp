#include "ssp/ad/decode_bid_response.h"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <optional>
#include <vector>

#include "ssp/customapi/decode.h"
#include "ssp/textfmt/ascii.h"

namespace ad {
namespace {

namespace json = boost::json;

// Walks one object's members, handing each to the field its key names.
class Reader {
  public:
    explicit Reader(boost::system::error_code& first_error) : error_(first_error) {}

    void WrongType() {
        if (!error_) {
            error_ = customapi::make_error_code(customapi::DecodeError::kWrongType);
        }
    }

    void Text(const json::value& v, std::string& out) {
        if (v.is_string()) {
            out.assign(v.get_string().data(), v.get_string().size());
        } else if (!v.is_null()) {
            WrongType();
        }
    }

    void Number(const json::value& v, double& out) {
        if (v.is_double()) {
            out = v.get_double();
        } else if (v.is_int64()) {
            out = static_cast<double>(v.get_int64());
        } else if (v.is_uint64()) {
            out = static_cast<double>(v.get_uint64());
        } else if (!v.is_null()) {
            WrongType();
        }
    }

    // Calls `field(name, value)` for each member, with the name of the field it
    // selects ("" when none): an exact match first, else one ignoring case.
    template <class F>
    void Members(const json::object& o, std::initializer_list<std::string_view> names, F&& field) {
        for (const auto& kv : o) {
            const std::string_view key(kv.key().data(), kv.key().size());
            std::string_view chosen;
            for (std::string_view n : names) {
                if (n == key) {
                    chosen = n;
                    break;
                }
            }
            if (chosen.empty()) {
                for (std::string_view n : names) {
                    if (textfmt::EqualsIgnoringAsciiCase(n, key)) {
                        chosen = n;
                        break;
                    }
                }
            }
            if (!chosen.empty()) {
                field(chosen, kv.value());
            }
        }
    }

    // Replaces `out` by the array `v`: objects through `read`, null elements stay
    // empty; null leaves an empty list.
    template <class T, class F>
    void List(const json::value& v, std::vector<T>& out, F&& read) {
        if (!v.is_null() && !v.is_array()) {
            WrongType();
            return;
        }
        out.clear();
        if (v.is_null()) {
            return;
        }
        for (const auto& e : v.get_array()) {
            auto& element = out.emplace_back();
            if (e.is_object()) {
                read(e.get_object(), element);
            } else if (!e.is_null()) {
                WrongType();
            }
        }
    }

    void ReadBid(const json::object& o, Bid& b) {
        Members(o, {"impid", "price", "adid", "cid", "adm", "nurl", "burl", "lurl"},
                [&](std::string_view name, const json::value& v) {
                    if (name == "price") {
                        Number(v, b.Price);
                    } else {
                        Text(v, name == "impid"  ? b.ImpID
                                : name == "adid" ? b.AdID
                                : name == "cid"  ? b.CID
                                : name == "adm"  ? b.AdM
                                : name == "nurl" ? b.NURL
                                : name == "burl" ? b.BURL
                                                 : b.LURL);
                    }
                });
    }

    void ReadSeat(const json::object& o, SeatBid& s) {
        Members(o, {"bid", "seat"}, [&](std::string_view name, const json::value& v) {
            if (name == "seat") {
                Text(v, s.Seat);
                return;
            }
            List(v, s.Bids, [&](const json::object& o, std::optional<Bid>& b) { ReadBid(o, b.emplace()); });
        });
    }

    void ReadResponse(const json::object& o, BidResponse& r) {
        Members(o, {"id", "seatbid", "bidid", "cur"}, [&](std::string_view name, const json::value& v) {
            if (name != "seatbid") {
                Text(v, name == "id" ? r.ID : name == "bidid" ? r.BidID : r.Cur);
                return;
            }
            List(v, r.SeatBids, [&](const json::object& o, SeatBid& seat) { ReadSeat(o, seat); });
        });
    }

  private:
    boost::system::error_code& error_;
};

}  // namespace

boost::system::error_code DecodeBidResponse(std::string_view body, BidResponse& out) {
    boost::system::error_code ec;
    json::parse_options opts;
    opts.allow_invalid_utf8 = true;  // bidders' stray bytes are kept; the writer replaces them
    // The tree lives only for this call: its nodes come from one block, most
    // answers' from the stack, instead of one allocation each.
    unsigned char first_block[8192];
    json::monotonic_resource nodes(first_block, sizeof first_block);
    const json::value doc = json::parse(body, ec, &nodes, opts);
    if (ec) {
        return ec;
    }
    Reader reader(ec);
    if (doc.is_object()) {
        reader.ReadResponse(doc.get_object(), out);
    } else if (!doc.is_null()) {
        reader.WrongType();
    }
    return ec;
}

}  // namespace ad
