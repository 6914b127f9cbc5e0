/*
 * Turns command-line arguments into options, and a bid request plus those options into the JSON
 * text of a bid response. The parser starts from the defaults in Options and overwrites what the
 * arguments name; the server then passes the result to the response builder for each request.
 * Neither half keeps state between calls. Bad arguments come back as an error text, while an
 * unreadable bid request still gets a bid.
 */
#include "tools/mock-dsp/mock_dsp_options.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <charconv>

#include "ssp/jsonwriter/jsonwriter.h"

namespace mockdsp {

const char* const kUsage =
    "Usage: orvane-mock-dsp [--address A] [--port N] [--price P] [--delay-ms D] [--status S]\n"
    "                       [--adm TEXT] [--seat NAME] [--no-bid]\n"
    "Answers every POST with an OpenRTB 2.5 bid response: one bid per impression of the\n"
    "bid request at price P (default 1.5), after D milliseconds (default 0). Port 0\n"
    "(default) takes a free port; the first line on standard output names it.";

namespace {

// Succeeds only if the whole text is a number that fits T: "80x", an empty text and 70000 for a
// 16-bit port all fail. When the conversion itself fails, out keeps its old value.
template <class T>
bool Number(const std::string& text, T& out) {
    const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
    return r.ec == std::errc() && r.ptr == text.data() + text.size();
}

}  // namespace

// Reads left to right, so a repeated option takes its last value, and stops at the first error or
// help flag. After an error the options may be partly filled, so callers check error before using
// them.
ParsedOptions ParseOptions(const std::vector<std::string>& args) {
    ParsedOptions p;
    Options& o = p.options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help") {
            p.help = true;
            return p;
        }
        if (a == "--no-bid") {
            o.no_bid = true;
            continue;
        }
        // Every option from here on takes a value, so a last argument is either unknown or lacks
        // its value; the message covers both.
        if (i + 1 >= args.size()) {
            p.error = "unknown option or missing value: " + a;
            return p;
        }
        // The next argument is taken as it stands, even if it looks like an option: "--adm
        // --no-bid" sets the markup to "--no-bid" and leaves bidding on.
        const std::string& v = args[++i];
        bool ok = true;
        if (a == "--address") {
            o.address = v;
        } else if (a == "--port") {
            ok = Number(v, o.port);
        } else if (a == "--price") {
            ok = Number(v, o.price);
        } else if (a == "--delay-ms") {
            // Parsed as signed so that "-1" is read as a number and then refused by the range
            // check.
            long long ms = 0;
            ok = Number(v, ms) && ms >= 0;
            o.delay = std::chrono::milliseconds(ms);
        } else if (a == "--status") {
            ok = Number(v, o.status) && o.status >= 100 && o.status <= 999;
        } else if (a == "--adm") {
            o.adm = v;
        } else if (a == "--seat") {
            o.seat = v;
        } else {
            p.error = "unknown option: " + a;
            return p;
        }
        if (!ok) {
            p.error = "bad value for " + a + ": " + v;
            return p;
        }
    }
    return p;
}

// Each field falls back on its own: a request with impressions but no string id is answered under
// "mock" with its impressions kept.
std::string BidResponseFor(std::string_view bid_request, const Options& o) {
    std::string id = "mock";
    std::vector<std::string> imps;
    boost::system::error_code ec;
    const boost::json::value req = boost::json::parse(bid_request, ec);
    if (!ec && req.is_object()) {
        if (const auto* v = req.get_object().if_contains("id"); v && v->is_string()) {
            id = v->get_string();
        }
        if (const auto* v = req.get_object().if_contains("imp"); v && v->is_array()) {
            for (const auto& imp : v->get_array()) {
                // Impressions without a string id are skipped, so a numeric id such as 7 gets no
                // bid.
                if (const auto* iid = imp.is_object() ? imp.get_object().if_contains("id") : nullptr;
                    iid && iid->is_string()) {
                    imps.emplace_back(iid->get_string());
                }
            }
        }
    }
    // Guarantees at least one bid, also when the text did not parse or every impression was
    // skipped.
    if (imps.empty()) {
        imps.emplace_back("1");
    }
    std::string out;
    jsonwriter::Writer w(out);
    w.BeginObject();
    w.Key("id");
    w.String(id);
    w.Key("seatbid");
    w.BeginArray();
    w.BeginObject();
    w.Key("seat");
    w.String(o.seat);
    w.Key("bid");
    w.BeginArray();
    for (std::size_t i = 0; i < imps.size(); ++i) {
        w.BeginObject();
        w.Key("id");
        // Bids are numbered from 1 by position among the impressions kept, so the second gets id
        // "2" and ad "mock-ad-2".
        w.String(std::to_string(i + 1));
        w.Key("impid");
        w.String(imps[i]);
        w.Key("price");
        w.Double(o.price);
        w.Key("adid");
        w.String("mock-ad-" + std::to_string(i + 1));
        w.Key("cid");
        w.String("mock-campaign");
        w.Key("adm");
        w.String(o.adm);
        w.Key("nurl");
        // The price macro is written out literally; in OpenRTB the exchange substitutes the
        // clearing price before calling the URL.
        w.String("http://" + o.address + "/win?price=${AUCTION_PRICE}");
        w.Key("burl");
        w.String("http://" + o.address + "/bill?price=${AUCTION_PRICE}");
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    w.EndArray();
    w.Key("cur");
    w.String("USD");
    w.EndObject();
    return out;
}

}  // namespace mockdsp
