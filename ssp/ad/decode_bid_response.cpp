/*
 * Streams a bidder's JSON through Boost.JSON's basic_parser and fills a BidResponse from the
 * callbacks, with no tree built in between. A key picks the pending field from the table of the
 * object it stands in, and the value that follows is stored there, opens a nested level or is
 * passed over. Handler keeps its place with a stack of levels for the parts it reads and a plain
 * counter for those it skips. DecodeBidResponse runs the parser on a copy and hands the copy over
 * only when the text parsed as one value.
 */
#include "ssp/ad/decode_bid_response.h"

#include <boost/json/basic_parser_impl.hpp>
#include <cstdint>
#include <string>
#include <type_traits>
#include <vector>

#include "ssp/customapi/decode.h"
#include "ssp/textfmt/ascii.h"

namespace ad {
namespace {

namespace json = boost::json;
using boost::system::error_code;

// The members the auction reads; every other one is passed over.
enum class Field : std::uint8_t {
    kNone,
    kId,
    kBidId,
    kCur,
    kSeatBid,
    kSeat,
    kBid,
    kImpId,
    kPrice,
    kAdId,
    kCid,
    kAdm,
    kNurl,
    kBurl,
    kLurl,
    kDealId,
};

struct Name {
    std::string_view key;
    Field field;
};

// One table per kind of object, so a key counts only where it belongs: "id" is looked up for the
// answer itself, while the "id" of a bid selects nothing and is skipped.
constexpr Name kResponseNames[] = {
    {"id", Field::kId}, {"seatbid", Field::kSeatBid}, {"bidid", Field::kBidId}, {"cur", Field::kCur}};
constexpr Name kSeatNames[] = {{"bid", Field::kBid}, {"seat", Field::kSeat}};
constexpr Name kBidNames[] = {{"impid", Field::kImpId}, {"price", Field::kPrice}, {"adid", Field::kAdId},
                              {"cid", Field::kCid},     {"adm", Field::kAdm},     {"nurl", Field::kNurl},
                              {"burl", Field::kBurl},   {"lurl", Field::kLurl},
                              {"dealid", Field::kDealId}};

// The field a key selects: an exact match first, else one ignoring case.
template <std::size_t N>
Field Choose(const Name (&names)[N], std::string_view key) {
    for (const Name& n : names) {
        if (n.key == key) {
            return n.field;
        }
    }
    // Reached only by keys in another case, such as "SeatBid". No two names in one table differ by
    // case alone, so at most one can match here.
    for (const Name& n : names) {
        if (textfmt::EqualsIgnoringAsciiCase(n.key, key)) {
            return n.field;
        }
    }
    return Field::kNone;
}

// What is being read: an object of the answer, or a list of seats or bids.
enum class Level : std::uint8_t { kResponse, kSeats, kSeat, kBids, kBid };

enum class Kind : std::uint8_t { kString, kNumber, kBool, kNull, kObject, kArray };

// Reads the answer as the parser walks it, members in the order they come: a
// later member filling the same field replaces what an earlier one put there.
class Handler {
  public:
    // basic_parser reads these limits from its handler; the largest size_t means that no length or
    // count is refused on their account.
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    // The stack holds at most five levels (answer, seats, seat, bids, bid), so it does not grow
    // past the reserve.
    explicit Handler(BidResponse& out) : out_(out) { levels_.reserve(8); }

    error_code first_error() const { return first_error_; }

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }

    // This and the other callbacks return true even after a wrong type, since false would stop the
    // parser and lose the rest of the answer.
    bool on_object_begin(error_code&) {
        Value(Kind::kObject, {}, 0);
        return true;
    }
    bool on_object_end(std::size_t, error_code&) {
        End();
        return true;
    }
    bool on_array_begin(error_code&) {
        Value(Kind::kArray, {}, 0);
        return true;
    }
    bool on_array_end(std::size_t, error_code&) {
        End();
        return true;
    }

    bool on_key_part(json::string_view s, std::size_t, error_code&) {
        part_.append(s.data(), s.size());
        return true;
    }
    bool on_key(json::string_view s, std::size_t, error_code&) {
        // Inside a skipped value the stack still describes the object around it, or is empty when
        // the whole document was refused, so it must not be consulted.
        if (skipping_ == 0) {
            const std::string_view key = Whole(s);
            switch (levels_.back()) {
                case Level::kResponse:
                    pending_ = Choose(kResponseNames, key);
                    break;
                case Level::kSeat:
                    pending_ = Choose(kSeatNames, key);
                    break;
                // Lists have no keys of their own, so the level left here is a bid.
                default:
                    pending_ = Choose(kBidNames, key);
                    break;
            }
        }
        part_.clear();
        return true;
    }

    bool on_string_part(json::string_view s, std::size_t, error_code&) {
        if (skipping_ == 0) {
            part_.append(s.data(), s.size());
        }
        return true;
    }
    bool on_string(json::string_view s, std::size_t, error_code&) {
        if (skipping_ == 0) {
            // The text may point into part_ or the parser's input, so it has to be copied into its
            // field before part_ is cleared.
            Value(Kind::kString, Whole(s), 0);
        }
        part_.clear();
        return true;
    }

    bool on_number_part(json::string_view, error_code&) { return true; }
    // Integers become doubles like any other price, so values beyond 2^53 may be rounded:
    // 18446744073709551615 is stored as 18446744073709551616.
    bool on_int64(std::int64_t v, json::string_view, error_code&) {
        Value(Kind::kNumber, {}, static_cast<double>(v));
        return true;
    }
    bool on_uint64(std::uint64_t v, json::string_view, error_code&) {
        Value(Kind::kNumber, {}, static_cast<double>(v));
        return true;
    }
    bool on_double(double v, json::string_view, error_code&) {
        Value(Kind::kNumber, {}, v);
        return true;
    }
    bool on_bool(bool, error_code&) {
        Value(Kind::kBool, {}, 0);
        return true;
    }
    bool on_null(error_code&) {
        Value(Kind::kNull, {}, 0);
        return true;
    }
    bool on_comment_part(json::string_view, error_code&) { return true; }
    bool on_comment(json::string_view, error_code&) { return true; }

  private:
    // A text that came in one piece is returned as a view of the parser's own bytes, without a
    // copy; otherwise the last piece is joined to those gathered in part_.
    std::string_view Whole(json::string_view last) {
        if (part_.empty()) {
            return {last.data(), last.size()};
        }
        part_.append(last.data(), last.size());
        return part_;
    }

    void WrongType() {
        if (!first_error_) {
            first_error_ = customapi::make_error_code(customapi::DecodeError::kWrongType);
        }
    }

    // A value the answer's shape does not hold: reported, and an object or array
    // passed over whole.
    void Refuse(Kind kind, bool report) {
        if (report) {
            WrongType();
        }
        // Only objects and arrays have an end callback that brings the counter back to zero; for a
        // plain value there is nothing further to skip.
        if (kind == Kind::kObject || kind == Kind::kArray) {
            skipping_ = 1;
        }
    }

    // Matches each closing bracket with its opening one: what opened while skipping only raised
    // the counter, so the level stack is popped just for levels that were pushed.
    void End() {
        if (skipping_ > 0) {
            --skipping_;
        } else {
            levels_.pop_back();
        }
    }

    void Value(Kind kind, std::string_view text, double number) {
        // For {"ext":{"x":[1]},"id":"r"} the object under "ext" sets the counter to 1, the array
        // raises it to 2, the 1 is ignored, the two ends bring it back to 0, and "id" is read as
        // usual.
        if (skipping_ > 0) {
            if (kind == Kind::kObject || kind == Kind::kArray) {
                ++skipping_;
            }
            return;
        }
        // A null document is accepted and fills nothing; any other value that is not an object is
        // a wrong type.
        if (levels_.empty()) {  // the document itself
            if (kind == Kind::kObject) {
                levels_.push_back(Level::kResponse);
            } else if (kind != Kind::kNull) {
                Refuse(kind, true);
            }
            return;
        }
        switch (levels_.back()) {
            // The entry is added before the kind is looked at, so a null or a wrong type still
            // takes its place in the list.
            case Level::kSeats:
                Element(kind, out_.SeatBids.emplace_back(), Level::kSeat);
                return;
            case Level::kBids:
                Element(kind, seat_->Bids.emplace_back(), Level::kBid);
                return;
            default:
                Member(kind, text, number);
        }
    }

    // One element of a list: an object is read into it, null leaves it empty.
    template <class E>
    void Element(Kind kind, E& element, Level level) {
        if (kind == Kind::kObject) {
            if constexpr (std::is_same_v<E, SeatBid>) {
                seat_ = &element;
            } else {
                bid_ = &element.emplace();
                // Only objects are counted, across all seats: in [{}, null, {}] the two bids get 0
                // and 1. Bids of a list that a repeated key later replaces stay counted.
                bid_->Ordinal = bids_read_++;
            }
            levels_.push_back(level);
        } else if (kind != Kind::kNull) {
            Refuse(kind, true);
        }
    }

    void Member(Kind kind, std::string_view text, double number) {
        // Taken into a local first, because the keys inside a nested object will set pending_ for
        // their own values.
        const Field field = pending_;
        pending_ = Field::kNone;
        switch (field) {
            case Field::kNone:
                Refuse(kind, false);
                return;
            case Field::kSeatBid:
                List(kind, out_.SeatBids, Level::kSeats);
                return;
            case Field::kBid:
                List(kind, seat_->Bids, Level::kBids);
                return;
            case Field::kPrice:
                if (kind == Kind::kNumber) {
                    bid_->Price = number;
                } else if (kind != Kind::kNull) {
                    Refuse(kind, true);
                }
                return;
            default:
                break;
        }
        if (kind == Kind::kString) {
            TextOf(field).assign(text);
        } else if (kind != Kind::kNull) {
            Refuse(kind, true);
        }
    }

    // An array replaces the list; null empties it.
    template <class L>
    void List(Kind kind, L& list, Level level) {
        if (kind == Kind::kArray) {
            // Clearing destroys what seat_ or bid_ may still point to; both are set anew by the
            // next object of their list before any member uses them.
            list.clear();
            levels_.push_back(level);
        } else if (kind == Kind::kNull) {
            list.clear();
        } else {
            Refuse(kind, true);
        }
    }

    // The pointers are set by the time they are used: a seat's or bid's field can be pending only
    // after Element has set the pointer and pushed that level. The default stands for kLurl, so a
    // new text field without its own case would land in LURL.
    std::string& TextOf(Field field) {
        switch (field) {
            case Field::kId:
                return out_.ID;
            case Field::kBidId:
                return out_.BidID;
            case Field::kCur:
                return out_.Cur;
            case Field::kSeat:
                return seat_->Seat;
            case Field::kImpId:
                return bid_->ImpID;
            case Field::kAdId:
                return bid_->AdID;
            case Field::kCid:
                return bid_->CID;
            case Field::kAdm:
                return bid_->AdM;
            case Field::kNurl:
                return bid_->NURL;
            case Field::kBurl:
                return bid_->BURL;
            case Field::kDealId:
                return bid_->DealID;
            default:
                return bid_->LURL;
        }
    }

    // The working copy made by DecodeBidResponse, which must outlive the parser that holds this
    // handler.
    BidResponse& out_;
    std::vector<Level> levels_;
    SeatBid* seat_ = nullptr;  // the seat being read (lists are not added to meanwhile)
    Bid* bid_ = nullptr;       // the bid being read
    std::uint32_t bids_read_ = 0;
    Field pending_ = Field::kNone;
    int skipping_ = 0;  // nesting inside a value passed over
    std::string part_;  // a key or string the parser hands over in pieces
    error_code first_error_;
};

json::parse_options Options() {
    json::parse_options opts;
    opts.allow_invalid_utf8 = true;  // bidders' stray bytes are kept; the writer replaces them
    return opts;
}

}  // namespace

boost::system::error_code DecodeBidResponse(std::string_view body, BidResponse& out) {
    static const json::parse_options options = Options();
    // Read into a copy, so that text which is not one JSON value fills nothing.
    BidResponse read = out;
    json::basic_parser<Handler> parser(options, read);
    error_code ec;
    const std::size_t used = parser.write_some(false, body.data(), body.size(), ec);
    // write_some stops after one complete value without calling the rest an error, so text left
    // over, as in {"id":"x"} trailing, is turned into one here. Passing false for more input makes
    // a cut-off value fail.
    if (!ec && used < body.size()) {
        ec = json::error::extra_data;
    }
    if (ec) {
        return ec;
    }
    // Reached with wrong types too: they are kept by the handler apart from the parser's error,
    // and what could be read is still handed over.
    out = std::move(read);
    return parser.handler().first_error();
}

}  // namespace ad
