// POST /openrtb2/auction against the real binary: IAB's example bid requests and
// two OpenRTB 2.6 requests of our own reach stand-in DSPs of each version with
// only the route's changes, the answers are bid responses carrying our links,
// rows land as for /ssp_request, and the same auction on both routes gives the
// same outcome.

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ssp/clickConnect/test_query.h"
#include "ssp/curl/gzip.h"
#include "ssp/curl/mock_dsp.h"
#include "tests/support/http_client.h"
#include "tests/support/service_process.h"
#include "tests/support/wait_for.h"
#include "tests/support/text.h"

namespace {

namespace json = boost::json;
namespace fs = std::filesystem;
using curl::testing::Received;
using curl::testing::Reply;
using testsupport::Exchange;
using testsupport::Request;
using namespace std::chrono_literals;

// Every file in this directory is posted by the first test, and its publisher id is collected by
// PublisherIds for the account "All". A new example therefore needs no list edited, but it must
// name its publisher as a string under "site", "app" or "dooh", or the route answers 403 for it.
const fs::path kRequests = fs::path(ORVANE_REALWORLD_DIR) / "openrtb" / "requests";
// The service is started without setting this variable, so the number here has to follow the
// service's default. Expected tmax values are built from it: a request with tmax 250 must reach
// the DSPs with 200.
constexpr std::int64_t kMargin = 50;       // the default ORVANE_OPENRTB_TMAX_MARGIN
// Written as "tmax" of the account "All" in the accounts file. kDoohRequest names no tmax, so its
// DSPs must receive 400 - 50 = 350.
constexpr std::int64_t kAccountTmax = 400;  // for requests without tmax

// Without these settings SetUpTestSuite starts nothing and SetUp skips each test, so both must ask
// this same question; otherwise a test would run on null pointers.
bool Configured() {
    return !testsupport::Env("ORVANE_TEST_TLS_DIR").empty() && !testsupport::Env("ORVANE_REDIS_ADDR").empty() &&
           clickConnect::testing::TestAddress();
}

// OpenRTB 2.6 requests of our own: a site video pod with the privacy signals and
// the supply chain in their 2.6 places, and a DOOH banner with them in 2.5's.
const char* const kPodRequest = R"({
  "id": "own-pod-1", "at": 1, "tmax": 250, "cattax": 2,
  "imp": [
    {"id": "1", "video": {"mimes": ["video/mp4"], "podid": "pod-1", "podseq": 1, "slotinpod": 1,
                          "rqddurs": [15, 30], "maxseq": 2, "poddur": 60, "mincpmpersec": 0.02,
                          "plcmt": 1}, "bidfloor": 0.5, "bidfloorcur": "USD", "tagid": "pre-roll"},
    {"id": "2", "video": {"mimes": ["video/mp4"], "podid": "pod-1", "podseq": 1, "slotinpod": -1,
                          "rqddurs": [15]}, "instl": 0}
  ],
  "site": {"id": "9001", "domain": "tv.example", "page": "https://tv.example/show", "cat": ["IAB1"],
           "publisher": {"id": "own-pub-26", "name": "TV"}, "content": {"livestream": 1}},
  "device": {"ua": "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 Chrome/120.0 Safari/537.36",
             "ip": "192.0.2.10", "devicetype": 3, "geo": {"country": "DEU"}},
  "user": {"id": "u-1", "consent": "CPXxRfAPXxRfAAfKABENB-CgAAAAAAAAAAYgAAAAAAAA",
           "eids": [{"source": "id.example", "uids": [{"id": "abc", "atype": 1}]}],
           "ext": {"data": {"segtax": 4}}},
  "source": {"tid": "tid-own-1", "schain": {"ver": "1.0", "complete": 1,
             "nodes": [{"asi": "upstream.example", "sid": "77", "hp": 1}]}},
  "regs": {"coppa": 0, "gdpr": 1, "us_privacy": "1YNN", "ext": {"gpp": "DBABMA~CPXxRfA", "gpp_sid": [2]}},
  "bcat": ["IAB25"], "badv": ["bad.example"],
  "ext": {"prebid": {"channel": "web"}}
})";
// This one leaves out tmax, asks for EUR and keeps its signals under "ext". It covers the
// account's tmax, the replacing of "cur" by each DSP's own list, and the moves a 2.6 DSP needs.
// Its chain has no nodes and "complete" 0, so the exchange's node becomes the only one while
// "complete" stays 0.
const char* const kDoohRequest = R"({
  "id": "own-dooh-1", "cur": ["EUR"],
  "imp": [{"id": "screen-1", "banner": {"w": 1920, "h": 1080}, "qty": {"multiplier": 12.5, "sourcetype": 1},
           "dt": 1700000000000, "exp": 300}],
  "dooh": {"id": "venue-9", "venuetype": ["transit"], "venuetypetax": 1,
           "publisher": {"id": "own-pub-dooh"}},
  "device": {"ip": "198.51.100.7", "devicetype": 8},
  "user": {"ext": {"consent": "CO-dooh", "eids": [{"source": "screen.example"}]}},
  "source": {"ext": {"schain": {"ver": "1.0", "complete": 0, "nodes": []}}},
  "regs": {"ext": {"gdpr": 0, "us_privacy": "1---"}}
})";

// ---------------------------------------------------------------------------
// Comparing JSON field by field.

void Diff(const json::value& a, const json::value& b, const std::string& path, std::vector<std::string>& out) {
    // The union of both key sets is walked, so a member found on one side only is reported by its
    // path whichever side lacks it. The sorted set also makes the result independent of the order
    // in which members were written.
    if (a.is_object() && b.is_object()) {
        std::set<std::string> keys;
        for (const auto& m : a.get_object()) {
            keys.insert(std::string(m.key()));
        }
        for (const auto& m : b.get_object()) {
            keys.insert(std::string(m.key()));
        }
        for (const std::string& k : keys) {
            const json::value* x = a.get_object().if_contains(k);
            const json::value* y = b.get_object().if_contains(k);
            const std::string p = path.empty() ? k : path + "." + k;
            if (x == nullptr || y == nullptr) {
                out.push_back(p);
            } else {
                Diff(*x, *y, p, out);
            }
        }
        return;
    }
    // Only arrays of equal length are compared element by element, giving paths such as
    // "imp[1].bidfloor". Arrays of different lengths fall through to the last comparison and are
    // reported once, as a whole.
    if (a.is_array() && b.is_array() && a.get_array().size() == b.get_array().size()) {
        for (std::size_t i = 0; i < a.get_array().size(); ++i) {
            Diff(a.get_array()[i], b.get_array()[i], path + "[" + std::to_string(i) + "]", out);
        }
        return;
    }
    // Numbers are compared as doubles because the parser keeps 1 and 1.0 as different kinds, and a
    // body that was parsed and written again may change the notation without changing the value.
    if (a.is_number() && b.is_number()) {
        if (a.to_number<double>() != b.to_number<double>()) {
            out.push_back(path);
        }
        return;
    }
    // Strings, booleans, nulls, arrays of unequal length and values of two different kinds end
    // here.
    if (a != b) {
        out.push_back(path);
    }
}

// An empty result means equal. Callers compare it with an empty vector, so a failing test prints
// the paths that differ.
std::vector<std::string> Diff(const json::value& a, const json::value& b) {
    std::vector<std::string> out;
    Diff(a, b, "", out);
    return out;
}

// Walks to the object that holds the last part, not to the last part itself: for
// "source.ext.schain" it returns the object at "source.ext". The pointer leads into `root`, so it
// is good only while that tree stays as it is. Writing `i + 1 < size` keeps an empty list from
// wrapping around.
json::object* ObjectAt(json::object& root, const std::vector<std::string>& parts, bool create) {
    json::object* o = &root;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        json::value* next = o->if_contains(parts[i]);
        if (next == nullptr || !next->is_object()) {
            // A removal must not build the path it is looking for: with `create` false a missing
            // parent means there is nothing to remove.
            if (!create) {
                return nullptr;
            }
            // The assignment also replaces a value of another kind at this name, so the walk can
            // go on from an object either way.
            next = &((*o)[parts[i]] = json::object());
        }
        o = &next->get_object();
    }
    return o;
}

// Names are cut at dots only; the "[i]" that Diff writes into its paths is not understood here. An
// empty path gives no parts: At then returns the root, while Apply takes parts.back() and so needs
// at least one.
std::vector<std::string> Split(const std::string& path) {
    std::vector<std::string> parts;
    std::stringstream in(path);
    for (std::string p; std::getline(in, p, '.');) {
        parts.push_back(p);
    }
    return parts;
}

// One expected difference: the member at `path` becomes `value`, or goes (nullopt).
struct Change {
    std::string path;
    // A JSON null is a value like the others here and gets written; only nullopt removes the
    // member.
    std::optional<json::value> value;
};

// Works on its own copy, so the upstream request can be reused for the next DSP. Changes are made
// in list order and a later one overwrites an earlier one at the same path, which the supply chain
// check relies on.
json::value Apply(json::value v, const std::vector<Change>& changes) {
    for (const Change& c : changes) {
        const auto parts = Split(c.path);
        json::object* o = ObjectAt(v.get_object(), parts, c.value.has_value());
        if (o == nullptr) {
            continue;
        }
        if (c.value) {
            (*o)[parts.back()] = *c.value;
        } else {
            // Removing the last member leaves its parent behind as {}. That is why LayoutChanges
            // lists the removal of an emptied "ext" as a change of its own, after those of its
            // members.
            o->erase(parts.back());
        }
    }
    return v;
}

// Returns a pointer into `root`, which must outlive it. A missing name and a path through
// something that is not an object both give nullptr, so callers need no separate check for the
// parents.
const json::value* At(const json::value& root, const std::string& path) {
    const json::value* v = &root;
    for (const std::string& p : Split(path)) {
        if (!v->is_object() || (v = v->get_object().if_contains(p)) == nullptr) {
            return nullptr;
        }
    }
    return v;
}

// The layout moves a DSP of `ver` makes of `upstream`: each signal goes to its
// place for the version (a copy already there stays, the other goes), and an
// "ext" left empty goes too.
std::vector<Change> LayoutChanges(const json::value& upstream, const std::string& ver) {
    // Each name has two possible places, directly in the object or under its "ext". Names outside
    // this table, such as "gpp" in "regs.ext", must arrive where the upstream put them.
    const std::pair<const char*, std::vector<std::string>> places[] = {
        {"source", {"schain"}}, {"regs", {"gdpr", "us_privacy"}}, {"user", {"consent", "eids"}}};
    std::vector<Change> changes;
    for (const auto& [object, names] : places) {
        const std::string ext_path = std::string(object) + ".ext";
        const json::value* ext = At(upstream, ext_path);
        // Counts what will remain in "ext" once the moves are made. The changes are only listed
        // here and not yet applied, so the size cannot be read again afterwards.
        std::size_t ext_left = ext != nullptr && ext->is_object() ? ext->as_object().size() : 0;
        for (const std::string& name : names) {
            const std::string own = std::string(object) + "." + name;
            const std::string in_ext = ext_path + "." + name;
            const json::value* at_own = At(upstream, own);
            const json::value* at_ext = At(upstream, in_ext);
            // For 2.6 the signals leave "ext". In kDoohRequest "user.ext" holds consent and eids:
            // both are moved, the count goes from 2 to 0, and "user.ext" itself goes. In
            // kPodRequest "user.ext" holds only "data", which is no signal, so it stays.
            if (ver == "2.6" && at_ext != nullptr) {
                if (at_own == nullptr) {
                    changes.push_back({own, *at_ext});
                }
                changes.push_back({in_ext, std::nullopt});
                --ext_left;
            } else if (ver != "2.6" && at_own != nullptr) {
                // For the other versions the move goes the opposite way: the "regs.gdpr" of
                // kPodRequest becomes "regs.ext.gdpr" beside the "gpp" already there. Where the
                // object has no "ext" yet, Apply creates it on the way.
                if (at_ext == nullptr) {
                    changes.push_back({in_ext, *at_own});
                }
                changes.push_back({own, std::nullopt});
            }
        }
        // An "ext" that the upstream itself sent as {} is left alone; only one emptied by the
        // moves is expected to go.
        if (ver == "2.6" && ext != nullptr && ext->is_object() && !ext->as_object().empty() && ext_left == 0) {
            changes.push_back({ext_path, std::nullopt});
        }
    }
    return changes;
}

// The highest floor an impression names (its own, its deals'), 0 without one:
// the stand-ins bid above it, so every example request sells.
double FloorOf(const json::value& imp) {
    // Only the amounts are read, not the currencies beside them. The first impression of
    // kPodRequest gives 0.5 and its second 0.
    double floor = 0;
    if (const json::value* f = imp.as_object().if_contains("bidfloor"); f && f->is_number()) {
        floor = f->to_number<double>();
    }
    // A deal may ask more than the impression does, so the larger amount counts: an own floor of 1
    // with deals at 2 and 3 gives 3.
    if (const json::value* deals = At(imp, "pmp.deals"); deals && deals->is_array()) {
        for (const auto& d : deals->as_array()) {
            if (const json::value* f = d.as_object().if_contains("bidfloor"); f && f->is_number()) {
                floor = std::max(floor, f->to_number<double>());
            }
        }
    }
    return floor;
}

// A stand-in's price: the one an impression's "ext"."price" asks for, else
// `base` above its floor.
double PriceFor(const json::value& imp, double base) {
    // Lets a test set the bid from within the request, even below the floor or at 0. This works
    // because the route passes the impression's "ext" on to the DSP unchanged.
    if (const json::value* asked = At(imp, "ext.price"); asked && asked->is_number()) {
        return asked->to_number<double>();
    }
    return base + FloorOf(imp);
}

// The deal a stand-in's bid names: the impression's first, else one of its own.
std::string DealOf(const json::value& imp, const std::string& n) {
    // An empty deals list counts as no deal. A listed deal must carry a string id, as at() and
    // as_string() throw otherwise.
    if (const json::value* deals = At(imp, "pmp.deals"); deals && deals->is_array() && !deals->as_array().empty()) {
        return std::string(deals->as_array()[0].at("id").as_string());
    }
    return "deal-" + n;
}

// The supply chain a DSP must receive: the upstream's (2.6 place first), its
// nodes followed by the exchange's, or a complete one of the exchange's node alone.
json::value ChainWithOurNode(const json::value& upstream, const std::string& request_id) {
    // The chain may still be in either place, because this reads the upstream's request and not
    // the one already laid out for a version.
    const json::value* chain = At(upstream, "source.schain");
    if (chain == nullptr) {
        chain = At(upstream, "source.ext.schain");
    }
    // "ssp.example" and seller "1" are the exchange's domain and the account "All" from the
    // accounts file written in SetUpTestSuite, so this expectation fits only requests whose
    // publisher belongs to that account. The request id is the exchange's own, not the one the
    // upstream sent.
    const json::object node{{"asi", "ssp.example"}, {"sid", "1"}, {"rid", request_id}, {"hp", 1}};
    if (chain == nullptr) {
        return json::object{{"complete", 1}, {"nodes", json::array{node}}, {"ver", "1.0"}};
    }
    // The upstream's nodes keep their order and its "complete" is not touched: adding a node does
    // not make an incomplete chain complete.
    json::value with = *chain;
    with.as_object()["nodes"].as_array().push_back(node);
    return with;
}

// A JSON value as text to compare: a string's own text, else its JSON.
std::string S(const json::value& v) { return v.is_string() ? std::string(v.as_string()) : json::serialize(v); }

// ---------------------------------------------------------------------------
// Stand-in DSPs: "/bid/<n>" bids on every impression at the price given for n
// (DSP 1 at 1.5, the others at 2);
// "/nobid" answers 204; "/error" 500.

struct Dsps {
    // The mock server calls Answer while the test reads the maps, so every access to either map
    // takes this lock.
    std::mutex mu;
    // Grows over the whole suite and is not cleared between tests. Tests therefore take the last
    // body of a path, or compare Calls before and after, and do not rely on absolute numbers.
    std::map<std::string, std::vector<std::string>> bodies;  // path -> bodies received
    std::map<std::string, std::string> versions;             // path -> last x-openrtb-version

    Reply Answer(const Received& r) {
        {
            // The call is recorded before the reply is chosen, so paths that answer 204 or 500
            // count as asked too. The lock is given up before the answer is built.
            std::lock_guard lock(mu);
            bodies[r.target].push_back(r.body);
            auto v = r.headers.find("x-openrtb-version");
            // A call without the header stores an empty string, so the version left by an earlier
            // call cannot pass for this one.
            versions[r.target] = v == r.headers.end() ? "" : v->second;
        }
        if (r.target == "/nobid") {
            return {.status = 204};
        }
        if (r.target == "/error") {
            return {.status = 500, .body = "<html>down</html>"};
        }
        const std::string n = r.target.substr(r.target.rfind('/') + 1);
        // "/oneseat/<n>": every bid in one seat; "/imp1/<n>": a bid on impression "1" only, at 3.
        const bool one_seat = r.target.starts_with("/oneseat/");
        const bool first_only = r.target.starts_with("/imp1/");
        // These gaps decide the auctions: 2 beats DSP 1's 1.5, and the 3 of "/imp1/7" beats the 2
        // of "/oneseat/6" on impression "1".
        const double price = n == "1" ? 1.5 : first_only ? 3.0 : 2.0;
        json::array bids;
        json::value request = json::parse(r.body);
        for (const auto& imp : request.at("imp").as_array()) {
            const std::string impid(imp.at("id").as_string());
            if (first_only && impid != "1") {
                continue;
            }
            // The members beyond price and markup are there to be looked for in the route's
            // answer. "lurl" is the exception, as the first test expects it not to be passed on.
            bids.push_back(json::object{{"id", "bid-" + n + "-" + impid},
                                        {"impid", impid},
                                        {"price", PriceFor(imp, price)},
                                        {"adid", "ad-" + n},
                                        {"crid", "cr-" + n},
                                        {"cid", "c-" + n},
                                        {"adomain", json::array{"dsp" + n + ".example"}},
                                        {"cat", json::array{"IAB1"}},
                                        {"attr", json::array{1}},
                                        {"w", 300},
                                        {"h", 250},
                                        {"mtype", 1},
                                        {"dealid", DealOf(imp, n)},
                                        {"ext", json::object{{"k", json::array{1, "two"}}}},
                                        {"adm", "<div>ad " + n + "</div>"},
                                        {"nurl", "http://127.0.0.1/win?p=${AUCTION_PRICE}"},
                                        {"burl", "http://127.0.0.1/bill?d=" + n},
                                        {"lurl", "http://127.0.0.1/loss?r=${AUCTION_LOSS}"}});
        }
        // One seat entry per bid, or all of them in one.
        json::array seats;
        if (one_seat) {
            seats.push_back(json::object{{"seat", "seat-" + n}, {"bid", bids}});
        }
        for (auto& bid : one_seat ? json::array{} : bids) {
            seats.push_back(json::object{{"seat", "seat-" + n}, {"bid", json::array{bid}}});
        }
        // The answer's id returns in the win notice link, where the first test looks for
        // "id=resp-2".
        json::object answer{{"id", "resp-" + n}, {"seatbid", seats}, {"cur", "USD"}};
        return {.status = 200, .body = json::serialize(answer)};
    }
    // Returns a copy, so the caller can go through it without the lock while more calls arrive. A
    // path that was not asked gives an empty list; the entry this creates in the map adds nothing
    // to Calls.
    std::vector<std::string> Bodies(const std::string& path) {
        std::lock_guard lock(mu);
        return bodies[path];
    }
    std::string Version(const std::string& path) {
        std::lock_guard lock(mu);
        return versions[path];
    }
    // Sums over all paths, so comparing the number before and after a request shows whether any
    // DSP at all was asked.
    std::size_t Calls() {
        std::lock_guard lock(mu);
        std::size_t n = 0;
        for (const auto& [path, list] : bodies) {
            n += list.size();
        }
        return n;
    }
};

// Gathers the ids the account "All" must own for the example requests to be accepted. Being a set,
// it names an id shared by several examples once in the accounts file.
std::set<std::string> PublisherIds() {
    // pub-1001: the publisher of docs/openapi.yaml's example.
    std::set<std::string> ids = {"own-pub-26", "own-pub-dooh", "pub-1001"};
    for (const auto& entry : fs::directory_iterator(kRequests)) {
        const json::value r = json::parse(testsupport::ReadText(entry.path()));
        for (const char* where : {"site", "app", "dooh"}) {
            if (const json::value* id = At(r, std::string(where) + ".publisher.id"); id && id->is_string()) {
                ids.insert(std::string(id->as_string()));
            }
        }
    }
    return ids;
}

// One service process and one mock server are shared by all tests of the suite. A test picks the
// DSPs it wants through the publisher id alone, since each account in the file owns its own
// publishers and lists its own DSPs.
class OpenRtbAuction : public ::testing::Test {
  protected:
    // The order matters. The mock's callback uses dsps_, so that is made first; the DSP entries
    // need the mock's address, so the server comes before the accounts file; and the file must be
    // written and named in the environment before the service starts.
    static void SetUpTestSuite() {
        if (!Configured()) {
            return;
        }
        dsps_ = new Dsps;
        server_ = new curl::testing::MockDspThread([](const Received& r) { return dsps_->Answer(r); });
        json::array publishers;
        for (const std::string& id : PublisherIds()) {
            publishers.push_back(json::value(id));
        }
        // With "at" 2 the buffer is added to the winning bid, so DSP 2's bid of 2.0 is sold at
        // 2.1. The entries for DSPs 1 and 3 are repeated in the request for "/ssp_request" in the
        // second test and have to stay equal to it.
        auto entry = [](int id, const char* ver, const std::string& path, int at, json::array cur, double buffer) {
            return json::object{{"id", id},           {"ver", ver}, {"ping_url", server_->Url(path)},
                                {"at", at},           {"cur", cur}, {"seconBidBuffer", buffer}};
        };
        json::object file{
            {"exchange", json::object{{"domain", "ssp.example"}, {"contact_email", "ops@ssp.example"},
                                      {"currency", "USD"}}},
            {"dsps", json::array{entry(1, "2.5", "/bid/1", 1, {"USD"}, 0),
                                 entry(2, "2.6", "/bid/2", 2, {"USD", "EUR"}, 0.1),
                                 entry(3, "2.5", "/bid/3", 2, {"USD"}, 0.1), entry(4, "2.5", "/nobid", 1, {}, 0),
                                 entry(5, "2.5", "/error", 1, {}, 0), entry(6, "2.5", "/oneseat/6", 1, {"USD"}, 0),
                                 entry(7, "2.5", "/imp1/7", 1, {"USD"}, 0)}},
            {"accounts",
             json::array{
                 json::object{{"seller_id", "1"}, {"name", "All"}, {"domain", "all.example"},
                              {"seller_type", "PUBLISHER"}, {"is_confidential", 0}, {"publisher_ids", publishers},
                              {"dsps", json::array{1, 2}}, {"tmax", kAccountTmax}},
                 json::object{{"seller_id", "2"}, {"name", "Same"}, {"domain", "same.example"},
                              {"seller_type", "PUBLISHER"}, {"is_confidential", 0},
                              {"publisher_ids", json::array{"pub-same"}}, {"dsps", json::array{1, 3}}},
                 json::object{{"seller_id", "3"}, {"name", "Quiet"}, {"domain", "quiet.example"},
                              {"seller_type", "PUBLISHER"}, {"is_confidential", 0},
                              {"publisher_ids", json::array{"pub-nobid"}}, {"dsps", json::array{4}}},
                 json::object{{"seller_id", "4"}, {"name", "Half"}, {"domain", "half.example"},
                              {"seller_type", "PUBLISHER"}, {"is_confidential", 0},
                              {"publisher_ids", json::array{"pub-half"}}, {"dsps", json::array{5, 1}}},
                 json::object{{"seller_id", "5"}, {"name", "Seat"}, {"domain", "seat.example"},
                              {"seller_type", "PUBLISHER"}, {"is_confidential", 0},
                              {"publisher_ids", json::array{"pub-seat"}}, {"dsps", json::array{6}}},
                 json::object{{"seller_id", "6"}, {"name", "Seats"}, {"domain", "seats.example"},
                              {"seller_type", "PUBLISHER"}, {"is_confidential", 0},
                              {"publisher_ids", json::array{"pub-seats"}}, {"dsps", json::array{6, 7}}}}}};
        service_ = new testsupport::ServiceProcess;
        const std::string path = service_->workspace + "/accounts.json";
        // The stream is a temporary that is flushed and closed at the end of this statement, so
        // the file is complete by the time the service starts.
        std::ofstream(path) << json::serialize(file);
        service_->env["ORVANE_ACCOUNTS"] = path;
        service_->Start(ORVANE_SSP_BINARY);
        // The result is only kept here. SetUp asserts it for each test, so a service that did not
        // come up fails them with its own error output.
        ready_ = service_->WaitReady();
    }
    // Taken down in the reverse order of making: the service first, as it calls the mock, then the
    // mock, as its callback uses dsps_. Deleting the null pointers of an unconfigured run does
    // nothing.
    static void TearDownTestSuite() {
        delete service_;
        delete server_;
        delete dsps_;
        service_ = nullptr;
        server_ = nullptr;
        dsps_ = nullptr;
    }
    void SetUp() override {
        if (!Configured()) {
            GTEST_SKIP() << "Redis, ClickHouse or TLS test settings not set (run through scripts/test)";
        }
        ASSERT_TRUE(ready_) << service_->Stderr();
    }

    static testsupport::RawResponse Post(const std::string& target, const std::string& body,
                                         const std::string& headers = {}) {
        // When the exchange yields no response, a default one is returned in place of reading an
        // empty optional, so callers can go straight to their checks.
        auto r = Exchange(service_->http_port, Request("POST", target, body, "HTTP/1.1", headers));
        return r.value_or(testsupport::RawResponse{});
    }

    // The rows of `table` for `request_id` (`columns` of each, by bidder id).
    // Filtered here: the test query runner takes no quotes for a literal.
    static std::string Rows(const std::string& table, const std::string& columns, const std::string& request_id) {
        // The request id comes first in each line so that it can be matched below. The order by
        // bidder makes the text of two requests comparable line by line.
        const std::string all = clickConnect::testing::QueryTsv("SELECT toString(request_id), " + columns +
                                                                " FROM Orvane." + table + " ORDER BY bidderid FORMAT TSV");
        std::string rows;
        std::istringstream in(all);
        for (std::string line; std::getline(in, line);) {
            // The tab is part of the match, so the whole first column has to be equal. Id and tab
            // are then cut off, which lets rows of different requests be compared directly. Each
            // kept row ends in one newline, so callers count newlines to count rows.
            if (line.rfind(request_id + "\t", 0) == 0) {
                rows += line.substr(request_id.size() + 1) + "\n";
            }
        }
        return rows;
    }

    // These are made in SetUpTestSuite and deleted in TearDownTestSuite. They stay null when the
    // settings are missing, and SetUp then skips the test before its body can use them.
    static inline Dsps* dsps_ = nullptr;
    static inline curl::testing::MockDspThread* server_ = nullptr;
    static inline testsupport::ServiceProcess* service_ = nullptr;
    static inline bool ready_ = false;
};

// Finds the first lowercase version 4 UUID: the third group starts with 4, the fourth with 8, 9, a
// or b. Ids such as "same-1" do not match, so the service's own id is found in a whole answer even
// though the upstream's id stands there too. Without a match the result is empty.
std::string RequestIdIn(const std::string& text) {
    std::smatch m;
    const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    return std::regex_search(text, m, uuid) ? m[0].str() : std::string();
}

TEST_F(OpenRtbAuction, EachDspReceivesTheUpstreamRequestWithOnlyTheRoutesChanges) {
    std::vector<std::pair<std::string, std::string>> requests = {{"own 2.6 video pod", kPodRequest},
                                                                 {"own 2.6 dooh banner", kDoohRequest}};
    for (const auto& entry : fs::directory_iterator(kRequests)) {
        requests.emplace_back(entry.path().filename().string(), testsupport::ReadText(entry.path()));
    }
    // Two requests are written above, so at least seven must come from the directory. An empty
    // directory would otherwise let the test pass with little checked.
    ASSERT_GE(requests.size(), 9u);
    std::vector<std::string> request_ids;
    // Repeats what the accounts file says of DSPs 1 and 2, the two of the account "All"; a change
    // in one place needs the same in the other.
    const struct {
        const char* path;
        const char* ver;
        std::int64_t at;
        json::array cur;
    } dsps[] = {{"/bid/1", "2.5", 1, {"USD"}}, {"/bid/2", "2.6", 2, {"USD", "EUR"}}};
    for (const auto& [name, text] : requests) {
        SCOPED_TRACE(name);
        const json::value upstream = json::parse(text);
        const auto r = Post("/openrtb2/auction", text);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.Header("content-type"), "application/json");

        std::string request_id;
        for (const auto& dsp : dsps) {
            SCOPED_TRACE(dsp.path);
            // The route has answered by now, so the last body on this path should belong to the
            // request just posted; the earlier ones come from previous rounds and tests.
            const auto bodies = dsps_->Bodies(dsp.path);
            ASSERT_FALSE(bodies.empty());
            const json::value received = json::parse(bodies.back());
            const std::string id(received.at("id").as_string());
            // Equal only if the id is a UUID from end to end, since text around it would make the
            // match shorter than the id.
            EXPECT_EQ(id, RequestIdIn(id));
            if (request_id.empty()) {
                request_id = id;
            }
            EXPECT_EQ(id, request_id) << "one request id for every DSP";
            // The upstream's tmax is used if it has one, else the account's, and the margin goes
            // off in both cases.
            const json::value* tmax = At(upstream, "tmax");
            std::vector<Change> changes = {
                {"id", json::value(request_id)},
                {"tmax", json::value((tmax ? tmax->to_number<std::int64_t>() : kAccountTmax) - kMargin)},
                {"at", json::value(dsp.at)},
                {"cur", json::value(dsp.cur)},
            };
            // For DSP 1 this yields the moves into "ext", for DSP 2 those out of it. The other
            // changes hold for both versions.
            for (Change& c : LayoutChanges(upstream, dsp.ver)) {
                changes.push_back(std::move(c));
            }
            // The exchange's node joins the chain, in the version's place.
            const std::string chain_at = dsp.ver == std::string("2.6") ? "source.schain" : "source.ext.schain";
            // Has to come after the layout moves: those put the upstream's chain into this same
            // place, and this then overwrites it with the one that includes the new node.
            changes.push_back({chain_at, ChainWithOurNode(upstream, request_id)});
            EXPECT_EQ(Diff(Apply(upstream, changes), received), std::vector<std::string>())
                << bodies.back();
            EXPECT_EQ(dsps_->Version(dsp.path), dsp.ver);
        }
        request_ids.push_back(request_id);

        // A bid response: the upstream's id, DSP 2 (2.0 plus its 0.1 buffer) won every
        // impression, its bid's members passed on, our links in place of its own.
        const json::value answer = json::parse(r.body);
        std::map<std::string, double> floors;
        for (const auto& imp : upstream.at("imp").as_array()) {
            floors[std::string(imp.at("id").as_string())] = FloorOf(imp);
        }
        EXPECT_EQ(S(answer.at("id")), S(upstream.at("id")));
        EXPECT_EQ(S(answer.at("cur")), "USD");
        // DSP 2 sent one seat entry for each bid, yet the answer must hold a single entry with all
        // its bids.
        ASSERT_EQ(answer.at("seatbid").as_array().size(), 1u);
        const json::value& seat = answer.at("seatbid").as_array()[0];
        EXPECT_EQ(S(seat.at("seat")), "seat-2");
        std::set<std::string> won;
        for (const auto& bid : seat.at("bid").as_array()) {
            const std::string impid(bid.at("impid").as_string());
            won.insert(impid);
            EXPECT_EQ(S(bid.at("id")), "bid-2-" + impid);
            // DSP 2 bids 2.0 plus the floor, and its buffer of 0.1 is added. For the first
            // impression of kPodRequest that is 2.0 + 0.5 + 0.1 = 2.6, against the 2.0 bid by DSP
            // 1.
            EXPECT_DOUBLE_EQ(bid.at("price").to_number<double>(), 2.1 + floors[impid]);
            const std::string adm(bid.at("adm").as_string());
            EXPECT_NE(adm.find("<img src=https://localhost/imp_url?"), std::string::npos) << adm;
            EXPECT_NE(adm.find("requestid=" + request_id), std::string::npos) << adm;
            // rfind with position 0 matches at the start of the text only, so this checks the
            // beginning of the link and leaves the rest of its query open.
            EXPECT_EQ(S(bid.at("nurl")).rfind("https://localhost:" + std::to_string(service_->https_port) +
                                                  "/win_notice?id=resp-2&bidderid=2&nurl=",
                                              0),
                      0u)
                << S(bid.at("nurl"));
            EXPECT_EQ(std::string(bid.at("burl").as_string()).rfind("https://localhost/billing_notice?", 0), 0u);
            // Most of these are checked for presence only; "crid" and "ext" are also compared by
            // value below, "ext" to show that nested data arrives whole.
            for (const char* passed : {"adid", "crid", "cid", "adomain", "cat", "attr", "w", "h", "mtype", "dealid",
                                       "ext"}) {
                EXPECT_TRUE(bid.as_object().contains(passed)) << passed;
            }
            EXPECT_EQ(S(bid.at("crid")), "cr-2");
            EXPECT_EQ(S(bid.at("ext")), R"({"k":[1,"two"]})");
            EXPECT_FALSE(bid.as_object().contains("lurl"));
        }
        std::set<std::string> imps;
        for (const auto& imp : upstream.at("imp").as_array()) {
            imps.insert(std::string(imp.at("id").as_string()));
        }
        // Comparing the two sets catches an impression left unsold as well as a bid for one the
        // upstream did not send.
        EXPECT_EQ(won, imps);
    }

    // Rows as for /ssp_request: a request row per DSP entry and a response row per answer.
    const auto count_rows = [&](const std::string& table) {
        std::size_t n = 0;
        for (const std::string& id : request_ids) {
            const std::string rows = Rows(table, "bidderid", id);
            n += std::count(rows.begin(), rows.end(), '\n');
        }
        return n;
    };
    // Kept outside the polling function so that the checks after it can show the last counts when
    // the time runs out.
    std::size_t requests_rows = 0, response_rows = 0;
    // The rows may land later than the answer, so the tables are polled for up to 20 seconds. Two
    // DSPs were asked for each request, so nine requests must give 18 rows in each table, however
    // many impressions they hold.
    testsupport::WaitFor(
        [&] {
            requests_rows = count_rows("ssp_vx_request_stats");
            response_rows = count_rows("ssp_vx_response_stats");
            return requests_rows == 2 * request_ids.size() && response_rows == 2 * request_ids.size();
        },
        20s, 500ms);
    EXPECT_EQ(requests_rows, 2 * request_ids.size());
    EXPECT_EQ(response_rows, 2 * request_ids.size());
}

TEST_F(OpenRtbAuction, TheSameAuctionOnBothRoutesGivesTheSameOutcome) {
    const std::string device =
        R"("device":{"ua":"Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 Chrome/120.0 Safari/537.36",)"
        R"("ip":"203.0.113.5","devicetype":2,"os":"Windows","language":"de","make":"PC","model":"x",)"
        R"("geo":{"country":"DEU"}},"user":{"yob":1990,"gender":"F"})";
    const std::string imps = R"("imp":[{"id":"1","banner":{"w":300,"h":250}},{"id":"2","banner":{"w":728,"h":90}}])";
    const std::string site_fields = R"("id":"4242","domain":"same.example","page":"https://same.example/a",)"
                                    R"("ref":"https://search.example/")";
    // This route is told its DSPs in the request itself, so the entries here must say the same as
    // DSPs 1 and 3 in the accounts file, or the two auctions would differ.
    const auto dsp = [](int id, const std::string& path, int at, double buffer) {
        return R"({"id":)" + std::to_string(id) + R"(,"ver":"2.5","ping_url":")" + server_->Url(path) +
               R"(","at":)" + std::to_string(at) + R"(,"cur":["USD"],"seconBidBuffer":)" + std::to_string(buffer) +
               "}";
    };
    const std::string custom = R"({"id":"same-1","tmax":300,)" + imps + R"(,"site":{)" + site_fields + "}," +
                               device + R"(,"dsp":[)" + dsp(1, "/bid/1", 1, 0) + "," + dsp(3, "/bid/3", 2, 0.1) +
                               "]}";
    // The margin is added beforehand because this route takes it off again: 350 - 50 leaves the
    // same 300 the other request states. The publisher "pub-same" brings in DSPs 1 and 3.
    const std::string standard = R"({"id":"same-1","tmax":)" + std::to_string(300 + kMargin) + "," + imps +
                                 R"(,"site":{)" + site_fields + R"(,"publisher":{"id":"pub-same"}},)" + device + "}";

    const auto a = Post("/ssp_request", custom);
    ASSERT_EQ(a.status, 200) << a.body;
    const auto b = Post("/openrtb2/auction", standard);
    ASSERT_EQ(b.status, 200) << b.body;
    // Taken as an object of its own and not as a reference, because the parsed document is a
    // temporary that ends with this statement.
    const json::object ads = json::parse(a.body).at("ads").as_object();
    const json::value answer = json::parse(b.body);
    const std::string id_a = RequestIdIn(std::string(ads.at("1").at("adm").as_string()));
    const std::string id_b = RequestIdIn(b.body);
    ASSERT_FALSE(id_a.empty());
    ASSERT_FALSE(id_b.empty());
    // The links' signatures cover the request id, and their issue times may fall in two seconds.
    const auto unsigned_links = [](const std::string& text) {
        return std::regex_replace(text, std::regex("&t=[0-9]+&sig=[0-9a-f]{64}"), "&t=<t>&sig=<sig>");
    };
    // Makes a text from the second auction comparable with the first: its request id is replaced
    // by the first one's wherever it occurs, then time and signature are masked. The text is
    // passed by value, so the parsed answer stays as it was.
    const auto same = [&](std::string text) {
        for (auto at = text.find(id_b); at != std::string::npos; at = text.find(id_b)) {
            text.replace(at, id_b.size(), id_a);
        }
        return unsigned_links(text);
    };
    // One route answers with a list of seats, the other with ads keyed by impression id. Keying
    // the bids the same way lets the two be compared one by one.
    std::map<std::string, json::value> bids;
    for (const auto& seat : answer.at("seatbid").as_array()) {
        for (const auto& bid : seat.at("bid").as_array()) {
            bids[std::string(bid.at("impid").as_string())] = bid;
            EXPECT_EQ(S(seat.at("seat")), S(ads.at(bid.at("impid").as_string()).at("seat")));
        }
    }
    // Stops the test when the numbers differ, before the loop looks up each ad's impression among
    // the bids.
    ASSERT_EQ(bids.size(), ads.size());
    for (const auto& [imp, ad] : ads) {
        SCOPED_TRACE(imp);
        const json::value& bid = bids.at(std::string(imp));
        // Compared without a tolerance: the same bids and the same buffer must give exactly the
        // same number on both routes.
        EXPECT_EQ(bid.at("price").to_number<double>(), ad.at("price").to_number<double>());
        EXPECT_EQ(same(S(bid.at("adm"))), unsigned_links(S(ad.at("adm"))));
        // The billing link's signature covers the request id too.
        const auto relay_unsigned = [](const std::string& text) {
            return std::regex_replace(text, std::regex("&sig=[0-9a-f]{64}"), "&sig=<sig>");
        };
        EXPECT_EQ(relay_unsigned(same(S(bid.at("burl")))), relay_unsigned(S(ad.at("burl"))));
        EXPECT_EQ(S(bid.at("adid")), S(ad.at("adid")));
        EXPECT_EQ(S(bid.at("cid")), S(ad.at("cid")));
    }

    const std::string request_columns =
        "bidderid, zoneid, banner_type, country_code, country_name, domain, os, ip, user_agent, language, currency, "
        "user_age, user_gender, browser, device_type, device_make, device_model, page_url, ref_url, request_count";
    const std::string response_columns = "bidderid, zoneid, banner_type, response_count";
    std::string rows_a, rows_b, responses_a, responses_b;
    testsupport::WaitFor(
        [&] {
            rows_a = Rows("ssp_vx_request_stats", request_columns, id_a);
            rows_b = Rows("ssp_vx_request_stats", request_columns, id_b);
            responses_a = Rows("ssp_vx_response_stats", response_columns, id_a);
            responses_b = Rows("ssp_vx_response_stats", response_columns, id_b);
            // Both tables must hold two rows for each of the two requests, one for DSP 1 and one
            // for DSP 3, before any comparison makes sense.
            return std::count(rows_b.begin(), rows_b.end(), '\n') == 2 &&
                   std::count(responses_b.begin(), responses_b.end(), '\n') == 2 &&
                   std::count(rows_a.begin(), rows_a.end(), '\n') == 2 &&
                   std::count(responses_a.begin(), responses_a.end(), '\n') == 2;
        },
        20s, 300ms);
    EXPECT_EQ(std::count(rows_a.begin(), rows_a.end(), '\n'), 2) << rows_a;
    // The rows can be compared as plain text because Rows has cut off the request id and sorted
    // them by bidder.
    EXPECT_EQ(rows_b, rows_a);
    EXPECT_EQ(responses_b, responses_a);
    // Equal rows could still be equally empty, so one of them is checked for real values: the
    // site's id as zone, the banner type and the device's country.
    EXPECT_NE(rows_a.find("\t4242\tbanner\tDEU\t"), std::string::npos) << rows_a;
}

// Every bid competes for its own impression, on both routes: one seat bidding on
// two impressions wins both, and a competitor higher on one takes only that one.
TEST_F(OpenRtbAuction, ASeatWinsEachImpressionItBidsHighestOn) {
    const std::string imps = R"("imp":[{"id":"1","banner":{"w":300,"h":250}},{"id":"2","banner":{"w":728,"h":90}}])";
    struct Case {
        const char* what;
        // Selects the account for the standard request. Its DSPs in the accounts file must be the
        // ones listed in `dsps`, which only the custom request uses.
        const char* publisher;
        std::vector<std::pair<int, std::string>> dsps;
        std::map<std::string, std::string> seats;  // impression -> winning seat
    };
    // In the second case DSP 7 bids 3 on impression "1" against DSP 6's 2 and makes no bid on "2",
    // so losing one impression must not cost seat 6 the other.
    const Case cases[] = {
        {"one seat alone", "pub-seat", {{6, "/oneseat/6"}}, {{"1", "seat-6"}, {"2", "seat-6"}}},
        {"a competitor higher on impression 1",
         "pub-seats",
         {{6, "/oneseat/6"}, {7, "/imp1/7"}},
         {{"1", "seat-7"}, {"2", "seat-6"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string list;
        for (const auto& [id, path] : c.dsps) {
            list += std::string(list.empty() ? "" : ",") + R"({"id":)" + std::to_string(id) +
                    R"(,"ver":"2.5","ping_url":")" + server_->Url(path) + R"(","at":1,"cur":["USD"]})";
        }
        const auto custom = Post("/ssp_request", R"({"id":"seats-1","tmax":300,)" + imps +
                                                     R"(,"site":{"id":"4242","domain":"seat.example"},"dsp":[)" +
                                                     list + "]}");
        ASSERT_EQ(custom.status, 200) << custom.body;
        std::map<std::string, std::string> custom_seats;
        const json::value custom_answer = json::parse(custom.body);
        for (const auto& [imp, ad] : custom_answer.at("ads").as_object()) {
            // The seat's name ends in the number its markup carries: "seat-7" without its first
            // five characters is "7", and the ad must then contain "ad 7".
            custom_seats[std::string(imp)] = S(ad.at("seat"));
            // The ad served for an impression is the one bid for it.
            EXPECT_NE(S(ad.at("adm")).find("ad " + S(ad.at("seat")).substr(5)), std::string::npos) << S(ad.at("adm"));
        }
        EXPECT_EQ(custom_seats, c.seats) << custom.body;

        const auto standard = Post("/openrtb2/auction", R"({"id":"seats-1","tmax":)" + std::to_string(300 + kMargin) +
                                                            "," + imps + R"(,"site":{"domain":"seat.example",)" +
                                                            R"("publisher":{"id":")" + c.publisher + R"("}}})");
        ASSERT_EQ(standard.status, 200) << standard.body;
        std::map<std::string, std::string> standard_seats;
        const json::value standard_answer = json::parse(standard.body);
        for (const auto& seat : standard_answer.at("seatbid").as_array()) {
            for (const auto& bid : seat.at("bid").as_array()) {
                // One seat may hold bids for several impressions, so the seat's name is written
                // once for each of its bids.
                standard_seats[S(bid.at("impid"))] = S(seat.at("seat"));
            }
        }
        EXPECT_EQ(standard_seats, c.seats) << standard.body;
    }
}

TEST_F(OpenRtbAuction, BadBodiesAre400UnknownAccounts403AndNoDspIsAsked) {
    // A complete request of a known publisher. In the "br" case only the encoding can be the
    // reason for the 400, and the same body compressed with gzip must be sold at the end of the
    // test.
    const std::string good = R"({"id":"g","imp":[{"id":"1","banner":{}}],"site":{"publisher":{"id":"pub-same"}}})";
    // Over 2 MiB of one repeated letter compresses to very little, so the body as sent is small
    // and the limit is met only while inflating.
    const std::string big_json = R"({"id":"g","imp":[{"id":"1"}],"pad":")" + std::string(2 << 20, 'x') + "\"}";
    const struct {
        const char* name;
        std::string body;
        std::string headers;
        int status;
        // Compared with the raw body and not with parsed JSON, so quotes inside the message are
        // written here with their backslashes. For the 413 case it stays empty and is not looked
        // at.
        std::string message;  // the start of the answer's message
    } cases[] = {
        {"not JSON", "{\"id\":", "", 400, "BidRequest: not JSON"},
        {"empty body", "", "", 400, "BidRequest: not JSON"},
        {"not an object", "[]", "", 400, "BidRequest: not an object"},
        {"id of the wrong type", R"({"id":1,"imp":[{"id":"1"}]})", "", 400, "BidRequest: id: wrong type"},
        {"imp of the wrong type", R"({"id":"a","imp":"1"})", "", 400, "BidRequest: imp: wrong type"},
        {"no imp", R"({"id":"a","site":{"publisher":{"id":"pub-same"}}})", "", 400, "BidRequest: imp: missing"},
        {"empty imp", R"({"id":"a","imp":[]})", "", 400, "BidRequest: imp: empty"},
        {"duplicate imp ids", R"({"id":"a","imp":[{"id":"1"},{"id":"2"},{"id":"1"}]})", "", 400,
         "BidRequest: imp[2].id: duplicate"},
        {"site publisher of the wrong type", R"({"id":"a","imp":[{"id":"1"}],"site":{"publisher":"p"}})", "", 400,
         "BidRequest: site.publisher: wrong type"},
        {"gzip that does not inflate", "not gzip at all", "Content-Encoding: gzip\r\n", 400,
         "BidRequest: the gzip body does not inflate"},
        {"gzip over the limit once inflated", curl::GzipCompress(big_json).value(), "Content-Encoding: gzip\r\n", 400,
         "BidRequest: the gzip body does not inflate"},
        {"an encoding not accepted", good, "Content-Encoding: br\r\n", 400, "BidRequest: Content-Encoding br"},
        {"over the listener's limit", "{", "Content-Length: 1048577\r\n", 413, ""},
        {"unknown publisher", R"({"id":"a","imp":[{"id":"1"}],"app":{"publisher":{"id":"nobody"}}})", "", 403,
         R"(BidRequest: no account for publisher id \"nobody\")"},
        {"no publisher", R"({"id":"a","imp":[{"id":"1"}]})", "", 403, "BidRequest: no account"},
    };
    // Taken once before the loop and compared once after it, so a single DSP call by any of the
    // cases fails the test.
    const std::size_t calls = dsps_->Calls();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The declared length over the limit is refused before the body is read.
        const auto r = c.status == 413 ? Exchange(service_->http_port, "POST /openrtb2/auction HTTP/1.1\r\nHost: x\r\n" +
                                                                            c.headers + "\r\n" + c.body)
                                             .value_or(testsupport::RawResponse{})
                                       : Post("/openrtb2/auction", c.body, c.headers);
        EXPECT_EQ(r.status, c.status) << r.body;
        // Only the status is checked for a 413. The JSON content type and the message are expected
        // of the 400 and 403 answers.
        if (c.status != 413) {
            EXPECT_EQ(r.Header("content-type"), "application/json");
            EXPECT_EQ(r.body.rfind("{\"message\":\"" + c.message, 0), 0u) << r.body;
        }
    }
    EXPECT_EQ(dsps_->Calls(), calls);

    // The same request compressed is read as it is.
    const auto r = Post("/openrtb2/auction", curl::GzipCompress(good).value(), "Content-Encoding: gzip\r\n");
    EXPECT_EQ(r.status, 200) << r.body;
}

TEST_F(OpenRtbAuction, NoWinnerIs204AndAFailingDspDoesNotFailTheRoute) {
    // "pub-nobid" belongs to the account whose only DSP answers 204, so the auction ends without a
    // bid.
    const auto quiet = Post("/openrtb2/auction", R"({"id":"q","imp":[{"id":"1","banner":{}}],"tmax":200,)"
                                                 R"("site":{"publisher":{"id":"pub-nobid"}}})");
    EXPECT_EQ(quiet.status, 204);
    EXPECT_EQ(quiet.body, "");
    EXPECT_EQ(quiet.Header("content-type"), "");

    // This account asks DSP 5, which answers 500 with a page of HTML, and DSP 1, whose bid must
    // still win.
    const auto half = Post("/openrtb2/auction", R"({"id":"h","imp":[{"id":"1","banner":{}}],"tmax":200,)"
                                                R"("site":{"publisher":{"id":"pub-half"}}})");
    ASSERT_EQ(half.status, 200) << half.body;
    const json::value answer = json::parse(half.body);
    EXPECT_EQ(S(answer.at("seatbid").as_array()[0].at("seat")), "seat-1");

    // Nothing left of the upstream's tmax after the margin: nobody is asked.
    const std::size_t calls = dsps_->Calls();
    // 40 - 50 leaves less than nothing. The publisher's DSPs would bid if asked, so the 204
    // together with the unchanged number of calls shows that the time alone ended the auction.
    const auto late = Post("/openrtb2/auction", R"({"id":"l","imp":[{"id":"1","banner":{}}],"tmax":40,)"
                                                R"("site":{"publisher":{"id":"pub-same"}}})");
    EXPECT_EQ(late.status, 204);
    EXPECT_EQ(dsps_->Calls(), calls);
}

TEST_F(OpenRtbAuction, BidsUnderTheFloorAreNotSold) {
    // The price travels inside the impression's "ext", from which PriceFor makes the bid. In this
    // account DSP 5 fails, so DSP 1's bid is the only one and the floor of 1.0 alone decides.
    const auto post = [](const std::string& price) {
        return Post("/openrtb2/auction", R"({"id":"f","imp":[{"id":"1","banner":{},"bidfloor":1.0,"ext":{"price":)" +
                                             price + R"(}}],"tmax":200,"site":{"publisher":{"id":"pub-half"}}})");
    };
    EXPECT_EQ(post("0.99").status, 204);
    EXPECT_EQ(post("0").status, 204);
    // The floor itself is still a valid price: 0.99 goes unsold, 1.0 is sold.
    const auto at_floor = post("1.0");
    ASSERT_EQ(at_floor.status, 200) << at_floor.body;
    const json::value answer = json::parse(at_floor.body);
    // DSP 1 has "at" 1 and a buffer of 0, so the bid comes back at exactly the price asked for.
    EXPECT_DOUBLE_EQ(answer.at("seatbid").as_array()[0].at("bid").as_array()[0].at("price").to_number<double>(),
                     1.0);
}

TEST_F(OpenRtbAuction, OpenApiDocumentAndItsExamplesHoldAgainstTheLiveRoutes) {
    const fs::path checker = fs::path(ORVANE_SOURCE_DIR) / "tests" / "openapi";
    // Looks for the installed package itself, so a checkout without it skips the test and does not
    // fail it.
    if (!fs::exists(checker / "node_modules" / "@seriousme" / "openapi-schema-validator")) {
        GTEST_SKIP() << "the checker's npm packages are not installed (scripts/test installs them)";
    }
    const std::string log = service_->workspace + "/openapi-check.txt";
    const std::string command = "cd " + checker.string() + " && node check.mjs " + ORVANE_SOURCE_DIR +
                                "/docs/openapi.yaml http://127.0.0.1:" + std::to_string(service_->http_port) + " " +
                                server_->Url("/bid/1") + " > " + log + " 2>&1";
    const int status = std::system(command.c_str());
    EXPECT_EQ(status, 0) << testsupport::ReadText(log);
    // Every route of the document was called.
    const std::string out = testsupport::ReadText(log);
    // The exit status alone does not say which routes were tried, so each one is looked for by the
    // line the checker writes about it.
    for (const char* route : {"POST /openrtb2/auction example banner: 200", "POST /ssp_request example banner: 200",
                              "GET /imp_url", "GET /win_notice", "GET /billing_notice", "GET /loss_notice",
                              "GET /vast_wrapper", "GET /VastWrapper", "GET /vast_tracking",
                              "OPTIONS /openrtb2/auction parameter examples: 204"}) {
        EXPECT_NE(out.find(route), std::string::npos) << route << "\n" << out;
    }
}

}  // namespace
