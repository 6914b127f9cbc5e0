/*
 * Gives the streaming decoder something independent to be measured against. TreeReader parses the
 * whole answer into a Boost.JSON value and then descends from the response to its seats and their
 * bids, with Members choosing fields and List and Text storing values. One error slot serves the
 * parser and the walk. Flat writes a result as text, so that two results can be compared as
 * strings and a mismatch can be read.
 */
#pragma once
// For the decoder's test and fuzzer: the same answer read through a parsed tree,
// walked member by member, which is what the decoder must match for answers
// without repeated keys; and a bid response as one comparable text.

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ssp/ad/bid_response.h"
#include "ssp/customapi/decode.h"
#include "ssp/textfmt/ascii.h"

namespace ad::reference {

class TreeReader {
  public:
    boost::system::error_code Read(std::string_view body, BidResponse& out) {
        boost::json::parse_options opts;
        opts.allow_invalid_utf8 = true;
        // Parsing finishes before the walk starts, so malformed text returns here with `out`
        // untouched. The walk therefore begins with an empty error, and Wrong can record the first
        // wrong type in it.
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
    // Calls `field` in the order the object holds its members, passing the name from the list and
    // not the key as written: "ImpID" arrives as "impid", so the callbacks can compare names
    // exactly.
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
        // A wrong type returns before the clear, so it leaves the list as it was, whereas null
        // goes on and empties it.
        if (!v.is_null() && !v.is_array()) {
            Wrong();
            return;
        }
        out.clear();
        if (v.is_array()) {
            for (const auto& e : v.get_array()) {
                // An entry is added for every element whatever its type: [1,null,{}] gives three
                // entries and one error.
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
                // The last branch takes whatever name is left, here "cur", so a name added to the
                // list above needs its own branch.
                Text(v, name == "id" ? r.ID : name == "bidid" ? r.BidID : r.Cur);
            }
        });
    }
    void Seat(const boost::json::object& o, SeatBid& s) {
        Members(o, {"bid", "seat"}, [&](std::string_view name, const boost::json::value& v) {
            if (name == "seat") {
                Text(v, s.Seat);
            } else {
                // The bid is created only when List meets an object, so a null or wrongly typed
                // element stays an empty optional.
                List(v, s.Bids, [&](const boost::json::object& bo, std::optional<Bid>& b) { OneBid(bo, b.emplace()); });
            }
        });
    }
    void OneBid(const boost::json::object& o, Bid& b) {
        Members(o, {"impid", "price", "adid", "cid", "adm", "nurl", "burl", "lurl", "dealid"},
                [&](std::string_view name, const boost::json::value& v) {
                    if (name != "price") {
                        Text(v, name == "impid"  ? b.ImpID
                                : name == "adid" ? b.AdID
                                : name == "cid"  ? b.CID
                                : name == "adm"  ? b.AdM
                                : name == "nurl" ? b.NURL
                                : name == "burl" ? b.BURL
                                : name == "lurl" ? b.LURL
                                                 : b.DealID);
                    } else if (v.is_number()) {
                        // Accepts a signed, unsigned or floating number alike, as the decoder's
                        // three number callbacks do.
                        b.Price = v.to_number<double>();
                    } else if (!v.is_null()) {
                        Wrong();
                    }
                });
    }

    // Holds the parser's error or else the first wrong type of the walk.
    boost::system::error_code error_;
};

inline std::string Flat(const BidResponse& r) {
    std::ostringstream out;
    out << r.ID << '|' << r.BidID << '|' << r.Cur;
    for (const auto& s : r.SeatBids) {
        out << "\n seat " << s.Seat;
        for (const auto& b : s.Bids) {
            // An empty entry gets a word of its own, which keeps it apart from a bid with nothing
            // filled in; that one prints as "|0|||||||".
            if (!b) {
                out << "\n  null";
                continue;
            }
            out << "\n  " << b->ImpID << '|' << b->Price << '|' << b->AdID << '|' << b->CID << '|' << b->AdM << '|'
                << b->NURL << '|' << b->BURL << '|' << b->LURL << '|' << b->DealID;
        }
    }
    return out.str();
}

}  // namespace ad::reference
