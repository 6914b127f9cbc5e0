/*
 * Builds the JSON text of a bid response from the auction's winners and the answers their bidders
 * sent. BidResponseBody settles the currency first, because it decides which price each bid shows,
 * then groups the bids by bidder and seat, and last writes the seats out. For each winner FindBid
 * locates the bidder's original bid object, and AppendBid merges it with the winner's own values.
 * Members taken from the original are copied as raw JSON, so numbers and nested objects keep their
 * spelling.
 */
#include "ssp/openrtb/bid_answer.h"

#include <vector>

#include "ssp/jsonwriter/jsonwriter.h"
#include "ssp/openrtb/json_text.h"

namespace openrtb {
namespace {

// Copied from the bidder's own bid in this order; a member not listed, such as "lurl", is dropped.
constexpr std::string_view kPassedOn[] = {"adid", "crid",  "cid", "adomain", "cat",   "attr",
                                          "w",    "h",     "mtype", "dealid", "ext"};

// OpenRTB's currency when a bid response names none.
constexpr std::string_view kDefaultCurrency = "USD";

struct Seat {
    std::int64_t bidder = 0;
    // A view into the winner's Seat, so it must not outlive the winners map.
    std::string_view name;
    std::string bids;  // the bid objects, comma-separated
};

void AppendText(std::string& out, std::string_view key, std::string_view text) {
    std::string value;
    jsonwriter::AppendString(value, text);
    AppendMember(out, key, value);
}

void AppendBid(std::string& out, const customapi::CustomResponse& w, double price_value, std::string_view bid) {
    const std::vector<Member> members = Members(bid);
    out.push_back('{');
    // This id is raw JSON with its quotes, hence AppendMember; w.Imp is plain text and needs
    // AppendText to quote it.
    if (std::string_view id = Find(members, "id"); !id.empty()) {
        AppendMember(out, "id", id);
    } else {
        AppendText(out, "id", w.Imp);
    }
    AppendText(out, "impid", w.Imp);
    std::string price;
    jsonwriter::AppendDouble(price, price_value);
    AppendMember(out, "price", price);
    AppendText(out, "adm", w.Adm);
    AppendText(out, "nurl", w.NURL);
    AppendText(out, "burl", w.BURL);
    for (std::string_view name : kPassedOn) {
        // An empty view means the member is absent. A bidder's "adid":"" is two quotes long, so it
        // counts as present and beats w.AdID.
        if (std::string_view v = Find(members, name); !v.empty()) {
            AppendMember(out, name, v);
        } else if (name == "adid" && !w.AdID.empty()) {
            AppendText(out, name, w.AdID);
        } else if (name == "cid" && !w.CID.empty()) {
            AppendText(out, name, w.CID);
        }
    }
    out.push_back('}');
}

}  // namespace

std::string_view FindBid(std::string_view answer, std::uint32_t ordinal) {
    std::uint32_t seen = 0;
    for (const Member& top : Members(answer)) {
        if (!KeyIsAnyCase(top, "seatbid")) {
            continue;
        }
        for (std::string_view seat : Elements(top.value)) {
            for (const Member& sm : Members(seat)) {
                if (!KeyIsAnyCase(sm, "bid")) {
                    continue;
                }
                for (std::string_view bid : Elements(sm.value)) {
                    if (bid.empty() || bid.front() != '{') {
                        continue;
                    }
                    // The count runs on across seats and repeated "seatbid" members, and entries
                    // that are not objects use up no number.
                    if (seen++ == ordinal) {
                        return bid;
                    }
                }
            }
        }
    }
    return {};
}

std::string BidResponseBody(std::string_view request_id,
                            const std::map<std::string, customapi::CustomResponse>& winners,
                            const std::map<std::int64_t, std::string>& answers, std::string_view exchange_currency,
                            const std::map<std::string, double>& exchange_prices) {
    std::vector<Seat> seats;
    std::string_view currency;
    bool agree = true;
    for (const auto& [key, w] : winners) {
        const std::string_view cur = w.Currency.empty() ? kDefaultCurrency : std::string_view(w.Currency);
        // Empty only before the first winner, since cur never is.
        if (currency.empty()) {
            currency = cur;
        } else if (currency != cur) {
            agree = false;
        }
    }
    // One answer has one currency: winners in different ones are priced in the
    // exchange's, as the auction compared them.
    const bool converted = !agree;
    // The map goes by key text, so impression "10" comes before "2".
    for (const auto& [key, w] : winners) {
        double price = w.Price;
        if (converted) {
            if (auto p = exchange_prices.find(key); p != exchange_prices.end()) {
                price = p->second;
            }
        }
        Seat* seat = nullptr;
        // The bidder is compared too: one seat name under two bidders makes two seats.
        for (Seat& s : seats) {
            if (s.bidder == w.Bidderid && s.name == w.Seat) {
                seat = &s;
            }
        }
        if (seat == nullptr) {
            seat = &seats.emplace_back(Seat{w.Bidderid, w.Seat, {}});
        }
        // Stays empty when the bidder has no stored answer; the bid is then written from the
        // winner's values alone.
        std::string_view bid;
        if (auto a = answers.find(w.Bidderid); a != answers.end()) {
            bid = FindBid(a->second, w.BidOrdinal);
        }
        if (!seat->bids.empty()) {
            seat->bids.push_back(',');
        }
        AppendBid(seat->bids, w, price, bid);
    }
    std::string out = "{";
    AppendText(out, "id", request_id);
    out.append(",\"seatbid\":[");
    for (std::size_t i = 0; i < seats.size(); ++i) {
        if (i > 0) {
            out.push_back(',');
        }
        out.append("{\"bid\":[");
        out.append(seats[i].bids);
        out.push_back(']');
        if (!seats[i].name.empty()) {
            AppendText(out, "seat", seats[i].name);
        }
        out.push_back('}');
    }
    out.push_back(']');
    // Without winners currency is still empty, so the empty seatbid list goes out with the
    // exchange's currency.
    AppendText(out, "cur", agree && !currency.empty() ? currency : exchange_currency);
    out.push_back('}');
    return out;
}

}  // namespace openrtb
