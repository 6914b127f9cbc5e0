/*
 * Parses a bid request's JSON, refuses it with a one-line reason when a listed member has the
 * wrong type or a required one is missing, and copies selected values into the row.
 * DecodeBidRequest parses and then calls Checked, which goes from the top level to the
 * impressions, inventory, device, user, source and regs. Each object is run through Check with its
 * field table before its values are read. An empty string means success; the first error ends the
 * work and leaves the output reset.
 */
#include "ssp/openrtb/bid_request.h"

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cmath>
#include <set>
#include <string_view>

namespace openrtb {
namespace {

namespace json = boost::json;

// kInteger also takes a double with a whole value, and kStrings wants an array with a string in
// every place.
enum class Kind { kString, kInteger, kNumber, kObject, kArray, kStrings, kIntegers };

struct Field {
    std::string_view name;
    Kind kind;
};

// The members whose types are checked, per object; others pass unchecked.
constexpr Field kRequestFields[] = {
    {"id", Kind::kString},      {"tmax", Kind::kInteger},   {"at", Kind::kInteger},   {"test", Kind::kInteger},
    {"allimps", Kind::kInteger}, {"cur", Kind::kStrings},   {"wseat", Kind::kStrings}, {"bseat", Kind::kStrings},
    {"wlang", Kind::kStrings},  {"bcat", Kind::kStrings},   {"badv", Kind::kStrings},  {"bapp", Kind::kStrings},
    {"cattax", Kind::kInteger}, {"imp", Kind::kArray},      {"site", Kind::kObject},   {"app", Kind::kObject},
    {"dooh", Kind::kObject},    {"device", Kind::kObject},  {"user", Kind::kObject},   {"source", Kind::kObject},
    {"regs", Kind::kObject},    {"ext", Kind::kObject},
};
constexpr Field kImpFields[] = {
    {"id", Kind::kString},        {"bidfloor", Kind::kNumber}, {"bidfloorcur", Kind::kString},
    {"tagid", Kind::kString},     {"instl", Kind::kInteger},   {"secure", Kind::kInteger},
    {"exp", Kind::kInteger},      {"banner", Kind::kObject},   {"video", Kind::kObject},
    {"audio", Kind::kObject},     {"native", Kind::kObject},   {"pmp", Kind::kObject},
    {"metric", Kind::kArray},     {"ext", Kind::kObject},
};
// Shared by site, app and dooh.
constexpr Field kInventoryFields[] = {
    {"id", Kind::kString},     {"name", Kind::kString},   {"domain", Kind::kString}, {"page", Kind::kString},
    {"ref", Kind::kString},    {"bundle", Kind::kString}, {"cat", Kind::kStrings},   {"publisher", Kind::kObject},
    {"content", Kind::kObject}, {"ext", Kind::kObject},
};
constexpr Field kPublisherFields[] = {{"id", Kind::kString}, {"name", Kind::kString}, {"ext", Kind::kObject}};
constexpr Field kDeviceFields[] = {
    {"ua", Kind::kString},     {"ip", Kind::kString},      {"ipv6", Kind::kString},   {"os", Kind::kString},
    {"osv", Kind::kString},    {"language", Kind::kString}, {"make", Kind::kString},  {"model", Kind::kString},
    {"devicetype", Kind::kInteger}, {"geo", Kind::kObject}, {"ext", Kind::kObject},
};
constexpr Field kGeoFields[] = {{"country", Kind::kString}, {"ext", Kind::kObject}};
constexpr Field kUserFields[] = {
    {"id", Kind::kString}, {"buyeruid", Kind::kString}, {"yob", Kind::kInteger}, {"gender", Kind::kString},
    {"consent", Kind::kString}, {"eids", Kind::kArray}, {"data", Kind::kArray}, {"geo", Kind::kObject},
    {"ext", Kind::kObject},
};
constexpr Field kSourceFields[] = {
    {"fd", Kind::kInteger}, {"tid", Kind::kString}, {"pchain", Kind::kString}, {"schain", Kind::kObject},
    {"ext", Kind::kObject},
};
constexpr Field kRegsFields[] = {
    {"coppa", Kind::kInteger}, {"gdpr", Kind::kInteger}, {"us_privacy", Kind::kString}, {"gpp", Kind::kString},
    {"ext", Kind::kObject},
};

// 250 and 250.0 pass, 250.5 does not.
bool WholeNumber(const json::value& v) {
    if (v.is_int64() || v.is_uint64()) {
        return true;
    }
    // The bound stays below the int64 limit of about 9.22e18, so Integer can cast the double
    // without overflow.
    return v.is_double() && std::isfinite(v.get_double()) && std::floor(v.get_double()) == v.get_double() &&
           std::fabs(v.get_double()) < 9.2e18;
}

bool Fits(const json::value& v, Kind kind) {
    switch (kind) {
        case Kind::kString:
            return v.is_string();
        case Kind::kInteger:
            return WholeNumber(v);
        case Kind::kNumber:
            return v.is_number();
        case Kind::kObject:
            return v.is_object();
        case Kind::kArray:
            return v.is_array();
        case Kind::kStrings:
        case Kind::kIntegers:
            if (!v.is_array()) {
                return false;
            }
            // An empty array passes, having no element to refuse.
            for (const json::value& e : v.get_array()) {
                if (kind == Kind::kStrings ? !e.is_string() : !WholeNumber(e)) {
                    return false;
                }
            }
            return true;
    }
    return false;
}

// v must have passed WholeNumber, because the last line takes whatever is left for a double.
std::int64_t Integer(const json::value& v) {
    if (v.is_int64()) {
        return v.get_int64();
    }
    if (v.is_uint64()) {
        return static_cast<std::int64_t>(v.get_uint64());
    }
    return static_cast<std::int64_t>(v.get_double());
}

// The first member of `o` whose type is not the one listed, as "path.name: wrong type".
template <std::size_t N>
std::string Check(const json::object& o, const Field (&fields)[N], const std::string& path) {
    // Fields are tried in table order, so of two wrong members the one listed earlier is reported,
    // wherever they stand in the JSON.
    for (const Field& f : fields) {
        const json::value* v = o.if_contains(f.name);
        // A null counts as absent here. Members that are required are tested again by the callers.
        if (v != nullptr && !v->is_null() && !Fits(*v, f.kind)) {
            return path + std::string(f.name) + ": wrong type";
        }
    }
    return {};
}

// nullptr for absent, null and non-object alike. After a Check that lists the name as an object,
// it can only mean absent or null.
const json::object* Object(const json::object& o, std::string_view name) {
    const json::value* v = o.if_contains(name);
    return v != nullptr ? v->if_object() : nullptr;
}

// An absent member and an empty string both give "", so callers cannot tell them apart.
std::string Text(const json::object& o, std::string_view name) {
    const json::value* v = o.if_contains(name);
    return v != nullptr && v->is_string() ? std::string(v->get_string()) : std::string();
}

// Likewise 0 stands for an absent member as well as for a real zero.
std::int64_t Int(const json::object& o, std::string_view name) {
    const json::value* v = o.if_contains(name);
    return v != nullptr && WholeNumber(*v) ? Integer(*v) : 0;
}

// Appends one entry to row.Imp per impression, in request order, while checking. On an error the
// entries made so far stay in the row, and DecodeBidRequest throws them away.
std::string CheckImps(const json::array& imps, customapi::CustomRequest& row) {
    if (imps.empty()) {
        return "BidRequest: imp: empty";
    }
    // Views into the parsed document, which outlives this set and is not changed here.
    std::set<std::string_view> ids;
    for (std::size_t i = 0; i < imps.size(); ++i) {
        // Errors in the second impression start with "BidRequest: imp[1]", as in "BidRequest:
        // imp[1].id: duplicate".
        const std::string path = "BidRequest: imp[" + std::to_string(i) + "]";
        const json::object* imp = imps[i].if_object();
        if (imp == nullptr) {
            return path + ": wrong type";
        }
        if (auto e = Check(*imp, kImpFields, path + "."); !e.empty()) {
            return e;
        }
        const json::value* id = imp->if_contains("id");
        // Check lets an absent or null id through, so the id is required here.
        if (id == nullptr || !id->is_string() || id->get_string().empty()) {
            return path + ".id: missing";
        }
        if (!ids.insert(std::string_view(id->get_string())).second) {
            return path + ".id: duplicate";
        }
        // The run's banner type comes from the first impression; the auction's
        // rules may read every impression's id and floor.
        customapi::Impression& kept = row.Imp.emplace_back();
        kept.ID = id->get_string();
        // An integer floor such as 1 is accepted too and becomes 1.0; without a floor BidFloor
        // keeps its default.
        if (const json::value* floor = imp->if_contains("bidfloor"); floor != nullptr && floor->is_number()) {
            kept.BidFloor = floor->to_number<double>();
        }
        if (const json::value* cur = imp->if_contains("bidfloorcur"); cur != nullptr && cur->is_string()) {
            kept.BidFloorCur = cur->get_string();
        }
        // The deals a private auction's bids must name, with their floors.
        if (const json::object* pmp = Object(*imp, "pmp")) {
            // Set even for an empty pmp object, so the presence of one is recorded.
            customapi::Pmp& terms = kept.Pmp.emplace();
            // kImpFields only makes sure that pmp is an object. Its members are tested here, and
            // one of the wrong type is passed over, not refused.
            if (const json::value* p = pmp->if_contains("private_auction"); p != nullptr && p->is_int64()) {
                // Every nonzero integer is kept as 1.
                terms.Private = p->get_int64() != 0 ? 1 : 0;
            }
            if (const json::value* deals = pmp->if_contains("deals"); deals != nullptr && deals->is_array()) {
                for (const json::value& d : deals->get_array()) {
                    const json::value* deal_id = d.is_object() ? d.get_object().if_contains("id") : nullptr;
                    // A deal without a string id is left out, and the rest of the list is still
                    // read.
                    if (deal_id == nullptr || !deal_id->is_string()) {
                        continue;
                    }
                    customapi::Deal& deal = terms.Deals.emplace_back();
                    deal.ID = deal_id->get_string();
                    if (const json::value* f = d.get_object().if_contains("bidfloor"); f != nullptr && f->is_number()) {
                        deal.Flr = f->to_number<double>();
                    }
                }
            }
        }
        // Only the presence of each format is kept: "banner": {} sets Banner, while null does not.
        if (Object(*imp, "banner")) {
            kept.Banner.emplace();
        }
        if (Object(*imp, "video")) {
            kept.Video.emplace();
        }
        if (Object(*imp, "audio")) {
            kept.Audio.emplace();
        }
        if (Object(*imp, "native")) {
            kept.Native.emplace();
        }
    }
    return {};
}

// Site, app or dooh: its type, its publisher's, and the publisher id.
std::string CheckInventory(const json::object& request, std::string_view name, UpstreamRequest& out) {
    const json::object* inv = Object(request, name);
    // Having no such object is no error.
    if (inv == nullptr) {
        return {};
    }
    // A nested error then reads "BidRequest: app.publisher.id: wrong type".
    const std::string path = "BidRequest: " + std::string(name) + ".";
    if (auto e = Check(*inv, kInventoryFields, path); !e.empty()) {
        return e;
    }
    if (const json::object* pub = Object(*inv, "publisher")) {
        if (auto e = Check(*pub, kPublisherFields, path + "publisher."); !e.empty()) {
            return e;
        }
        // The three kinds share this one field, which works because Checked accepts a request with
        // at most one of them.
        out.publisher_id = Text(*pub, "id");
    }
    // App and dooh are checked just the same but add nothing to the row.
    if (name == "site") {
        customapi::Site& site = out.row.Site.emplace();
        site.ID = Text(*inv, "id");
        site.Domain = Text(*inv, "domain");
        site.Page = Text(*inv, "page");
        site.Ref = Text(*inv, "ref");
    }
    return {};
}

std::string CheckDevice(const json::object& request, customapi::CustomRequest& row) {
    const json::object* device = Object(request, "device");
    if (device == nullptr) {
        return {};
    }
    if (auto e = Check(*device, kDeviceFields, "BidRequest: device."); !e.empty()) {
        return e;
    }
    // An empty device object still sets Device, with "" and 0 for what it does not give.
    customapi::Device& d = row.Device.emplace();
    d.UA = Text(*device, "ua");
    d.IP = Text(*device, "ip");
    d.OS = Text(*device, "os");
    d.Language = Text(*device, "language");
    d.Make = Text(*device, "make");
    d.Model = Text(*device, "model");
    d.DeviceType = Int(*device, "devicetype");
    if (const json::object* geo = Object(*device, "geo")) {
        if (auto e = Check(*geo, kGeoFields, "BidRequest: device.geo."); !e.empty()) {
            return e;
        }
        // Geo is set only when the request has a geo object, even one without a country.
        d.Geo.emplace().Country = Text(*geo, "country");
    }
    return {};
}

std::string CheckUser(const json::object& request, customapi::CustomRequest& row) {
    const json::object* user = Object(request, "user");
    if (user == nullptr) {
        return {};
    }
    if (auto e = Check(*user, kUserFields, "BidRequest: user."); !e.empty()) {
        return e;
    }
    // The other members, such as "eids" and "data", are type checked but not copied.
    customapi::User& u = row.User.emplace();
    u.YOB = Int(*user, "yob");
    u.Gender = Text(*user, "gender");
    return {};
}

std::string Checked(const json::object& request, UpstreamRequest& out) {
    // Top-level types come first, so that the tests below only have to find what is missing:
    // "imp": {} gives "wrong type" here, and "imp": null gives "missing" further down.
    if (auto e = Check(request, kRequestFields, "BidRequest: "); !e.empty()) {
        return e;
    }
    const json::value* id = request.if_contains("id");
    if (id == nullptr || !id->is_string() || id->get_string().empty()) {
        return "BidRequest: id: missing";
    }
    out.id = id->get_string();
    out.row.ID = out.id;
    const json::value* imps = request.if_contains("imp");
    if (imps == nullptr || !imps->is_array()) {
        return "BidRequest: imp: missing";
    }
    if (auto e = CheckImps(imps->get_array(), out.row); !e.empty()) {
        return e;
    }
    // An absent or null tmax leaves out.tmax unset, which differs from a given 0; zero is
    // accepted.
    if (const json::value* tmax = request.if_contains("tmax"); tmax != nullptr && !tmax->is_null()) {
        // Integer may be called without a test because kRequestFields lists tmax as kInteger;
        // 120.0 reads as 120.
        out.tmax = Integer(*tmax);
        if (*out.tmax < 0) {
            return "BidRequest: tmax: negative";
        }
    }
    int inventories = 0;
    // Each object is checked before the count is judged, so a wrong type inside site is reported
    // ahead of site and app both being given.
    for (std::string_view name : {"site", "app", "dooh"}) {
        if (Object(request, name) != nullptr) {
            ++inventories;
        }
        if (auto e = CheckInventory(request, name, out); !e.empty()) {
            return e;
        }
    }
    // A request with none of the three passes.
    if (inventories > 1) {
        return "BidRequest: site, app, dooh: only one may be given";
    }
    if (auto e = CheckDevice(request, out.row); !e.empty()) {
        return e;
    }
    if (auto e = CheckUser(request, out.row); !e.empty()) {
        return e;
    }
    // Source and regs are only type checked; nothing is copied from them.
    if (const json::object* source = Object(request, "source")) {
        if (auto e = Check(*source, kSourceFields, "BidRequest: source."); !e.empty()) {
            return e;
        }
    }
    if (const json::object* regs = Object(request, "regs")) {
        if (auto e = Check(*regs, kRegsFields, "BidRequest: regs."); !e.empty()) {
            return e;
        }
    }
    return {};
}

}  // namespace

// Takes text by value so that an accepted request can keep it by a move.
std::string DecodeBidRequest(std::string text, UpstreamRequest& out) {
    // Clears what an earlier request left, so the early returns below also hand back a reset
    // output.
    out = UpstreamRequest();
    unsigned char buffer[8192];
    // Parsing uses the stack buffer first and turns to the heap when a document needs more. The
    // resource is declared before doc because doc's memory lives in it and must be gone first.
    json::monotonic_resource memory(buffer, sizeof buffer);
    boost::system::error_code ec;
    // With ec given, malformed text is reported there instead of thrown.
    json::value doc = json::parse(text, ec, &memory);
    if (ec) {
        return "BidRequest: not JSON (" + ec.message() + ")";
    }
    const json::object* request = doc.if_object();
    if (request == nullptr) {
        return "BidRequest: not an object";
    }
    if (auto e = Checked(*request, out); !e.empty()) {
        // Checked may have filled part of out before it found the error.
        out = UpstreamRequest();
        return e;
    }
    // Done last, since only an accepted request keeps its text.
    out.text = std::move(text);
    return {};
}

}  // namespace openrtb
