/*
 * Turns the text of an accounts file into a checked, indexed Accounts, or into one error that
 * names the offending member. LoadAccounts parses the JSON, then the Read functions build one
 * record each through small typed helpers that are handed the path of the value they look at. A
 * failed check throws Refused from any depth, and LoadAccounts catches it, so the first problem
 * found ends the load. Checks that span records run once all of them are read, and the index is
 * built last.
 */
#include "ssp/accounts/load.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <initializer_list>
#include <set>
#include <sstream>

namespace accounts {

namespace json = boost::json;

namespace {

// A refusal carries the path of the member it is about.
struct Refused {
    // The complete message, path included; LoadAccounts hands it out unchanged as
    // LoadResult::error.
    std::string text;
};

// Being noreturn, it lets Integer and ReadSellerType end with a call to it instead of a return.
[[noreturn]] void Refuse(const std::string& where, const std::string& why) {
    throw Refused{where + ": " + why};
}

// Extends a path by one member: "accounts[1]" and "seller_type" give "accounts[1].seller_type".
// The top level passes an empty path, so its members appear without a leading dot.
std::string At(const std::string& where, std::string_view member) {
    return where.empty() ? std::string(member) : where + "." + std::string(member);
}

const json::object& AsObject(const json::value& v, const std::string& where) {
    if (!v.is_object()) {
        Refuse(where, "must be an object");
    }
    return v.get_object();
}

// Each reader calls this before it looks at any value, so a misspelt member is reported under its
// own name and not as the absence of the right one.
void OnlyMembers(const json::object& o, const std::string& where, std::initializer_list<std::string_view> known) {
    for (const auto& member : o) {
        if (std::find(known.begin(), known.end(), member.key()) == known.end()) {
            Refuse(At(where, member.key()), "unknown member");
        }
    }
}

// Null means the member is absent. A member written as JSON null is present, so it is returned and
// then refused by the type check of whichever helper reads it.
const json::value* Find(const json::object& o, std::string_view key) {
    auto it = o.find(key);
    return it == o.end() ? nullptr : &it->value();
}

const json::value& Need(const json::object& o, std::string_view key, const std::string& where) {
    const json::value* v = Find(o, key);
    if (v == nullptr) {
        Refuse(At(where, key), "missing");
    }
    return *v;
}

std::string Text(const json::value& v, const std::string& where) {
    if (!v.is_string()) {
        Refuse(where, "must be a string");
    }
    return std::string(v.get_string());
}

// An absent member and an empty string both come back as "", so callers cannot tell them apart.
std::string OptionalText(const json::object& o, std::string_view key, const std::string& where) {
    const json::value* v = Find(o, key);
    return v == nullptr ? std::string() : Text(*v, At(where, key));
}

// Takes whole numbers in the signed 64-bit range. A value written as 1.0 is parsed as a double and
// refused, though it is numerically whole.
std::int64_t Integer(const json::value& v, const std::string& where) {
    if (v.is_int64()) {
        return v.get_int64();
    }
    // The parser hands over integers too large for int64 as uint64, so the bound has to be checked
    // before the cast: 9223372036854775808 is one too many and is refused.
    if (v.is_uint64() && v.get_uint64() <= static_cast<std::uint64_t>(INT64_MAX)) {
        return static_cast<std::int64_t>(v.get_uint64());
    }
    Refuse(where, "must be an integer");
}

// Unlike Integer, this takes any JSON number, so a price may be written as 1 or as 0.5.
double Number(const json::value& v, const std::string& where) {
    if (!v.is_number()) {
        Refuse(where, "must be a number");
    }
    return v.to_number<double>();
}

const json::array& AsArray(const json::value& v, const std::string& where) {
    if (!v.is_array()) {
        Refuse(where, "must be a list");
    }
    return v.get_array();
}

// Paths count list entries from zero: the second account is "accounts[1]".
std::string Item(const std::string& where, std::size_t i) { return where + "[" + std::to_string(i) + "]"; }

// An absent member yields an empty list, the same as "[]". One entry that is not a string refuses
// the whole file, with its index in the path.
std::vector<std::string> TextList(const json::object& o, std::string_view key, const std::string& where) {
    std::vector<std::string> out;
    const json::value* v = Find(o, key);
    if (v == nullptr) {
        return out;
    }
    const std::string list = At(where, key);
    const json::array& a = AsArray(*v, list);
    for (std::size_t i = 0; i < a.size(); ++i) {
        out.push_back(Text(a[i], Item(list, i)));
    }
    return out;
}

// Checks the shape only, not whether such a currency exists: "usd" and "US" fail, any three
// letters A to Z pass. The explicit range keeps the result independent of the locale.
bool IsCurrencyCode(std::string_view code) {
    return code.size() == 3 &&
           std::all_of(code.begin(), code.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

Exchange ReadExchange(const json::value& v) {
    const std::string where = "exchange";
    const json::object& o = AsObject(v, where);
    OnlyMembers(o, where, {"domain", "contact_email", "currency", "identifiers"});
    Exchange e;
    e.domain = Text(Need(o, "domain", where), At(where, "domain"));
    if (e.domain.empty()) {
        Refuse(At(where, "domain"), "must not be empty");
    }
    e.contact_email = OptionalText(o, "contact_email", where);
    // Without the member, the value that Exchange starts with stays in place; the tests expect
    // "USD" there.
    if (const json::value* cur = Find(o, "currency")) {
        e.currency = Text(*cur, At(where, "currency"));
        if (!IsCurrencyCode(e.currency)) {
            Refuse(At(where, "currency"), "must be a three-letter ISO 4217 code such as \"USD\"");
        }
    }
    if (const json::value* ids = Find(o, "identifiers")) {
        const std::string list = At(where, "identifiers");
        const json::array& a = AsArray(*ids, list);
        for (std::size_t i = 0; i < a.size(); ++i) {
            const std::string at = Item(list, i);
            const json::object& id = AsObject(a[i], at);
            OnlyMembers(id, at, {"name", "value"});
            // Both members must be present and be strings before the emptiness check below, so a
            // missing one is reported by its own path and an empty one by the path of the entry.
            Identifier entry{Text(Need(id, "name", at), At(at, "name")), Text(Need(id, "value", at), At(at, "value"))};
            if (entry.name.empty() || entry.value.empty()) {
                Refuse(at, "name and value must not be empty");
            }
            e.identifiers.push_back(std::move(entry));
        }
    }
    return e;
}

// Only "id" and "ping_url" are required. Optional numbers are assigned only when present, so an
// absent one keeps what Dsp starts with. Whether the id is unique is left to CheckAcrossRecords.
customapi::Dsp ReadDsp(const json::value& v, const std::string& where) {
    const json::object& o = AsObject(v, where);
    OnlyMembers(o, where, {"id", "ver", "ping_url", "at", "cur", "gzip", "seconBidBuffer", "source"});
    customapi::Dsp d;
    d.ID = Integer(Need(o, "id", where), At(where, "id"));
    d.Ver = OptionalText(o, "ver", where);
    d.Ping_url = Text(Need(o, "ping_url", where), At(where, "ping_url"));
    if (d.Ping_url.empty()) {
        Refuse(At(where, "ping_url"), "must not be empty");
    }
    if (const json::value* at = Find(o, "at")) {
        d.AT = Integer(*at, At(where, "at"));
    }
    d.Cur = TextList(o, "cur", where);
    if (const json::value* gzip = Find(o, "gzip")) {
        d.Gzip = Integer(*gzip, At(where, "gzip"));
    }
    if (const json::value* buffer = Find(o, "seconBidBuffer")) {
        d.SeconBidBuffer = Number(*buffer, At(where, "seconBidBuffer"));
    }
    // Source is set whenever the object is present, even as "{}"; an absent one leaves d.Source
    // untouched, which keeps the two cases distinct.
    if (const json::value* source = Find(o, "source")) {
        const std::string at = At(where, "source");
        const json::object& s = AsObject(*source, at);
        OnlyMembers(s, at, {"tid", "ts", "ds"});
        customapi::Source out;
        out.TID = OptionalText(s, "tid", at);
        if (const json::value* ts = Find(s, "ts")) {
            out.TS = Integer(*ts, At(at, "ts"));
        }
        out.DS = OptionalText(s, "ds", at);
        d.Source = out;
    }
    return d;
}

// The match is exact and case-sensitive, so "publisher" is refused.
SellerType ReadSellerType(const json::value& v, const std::string& where) {
    const std::string text = Text(v, where);
    if (text == "PUBLISHER") {
        return SellerType::kPublisher;
    }
    if (text == "INTERMEDIARY") {
        return SellerType::kIntermediary;
    }
    if (text == "BOTH") {
        return SellerType::kBoth;
    }
    Refuse(where, "must be PUBLISHER, INTERMEDIARY or BOTH");
}

// Reads a digest that is already computed; nothing is hashed here.
std::string KeyDigest(const json::value& v, const std::string& where) {
    std::string digest = Text(v, where);
    if (digest.size() != 64 || !std::all_of(digest.begin(), digest.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c)) != 0;
        })) {
        Refuse(where, "must be the SHA-256 digest of a key, 64 hexadecimal digits (sha256sum)");
    }
    // Lookups compare digests as text, and the digests computed from presented keys are lower
    // case. Without this step an entry written as "9F86..." would never match. It also lets
    // CheckAcrossRecords see two spellings of one digest as the same.
    std::transform(digest.begin(), digest.end(), digest.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return digest;
}

// Checks whatever one account can show by itself. The order matters in one place: is_confidential
// and seller_type must be read before name and domain, since they decide whether those two are
// required.
Account ReadAccount(const json::value& v, const std::string& where) {
    const json::object& o = AsObject(v, where);
    OnlyMembers(o, where,
                {"seller_id", "name", "domain", "seller_type", "is_confidential", "publisher_ids", "dsps", "keys",
                 "bidfloor", "tmax", "origins"});
    Account a;
    a.seller_id = Text(Need(o, "seller_id", where), At(where, "seller_id"));
    if (a.seller_id.empty()) {
        Refuse(At(where, "seller_id"), "must not be empty");
    }
    a.seller_type = ReadSellerType(Need(o, "seller_type", where), At(where, "seller_type"));
    if (const json::value* c = Find(o, "is_confidential")) {
        // The flag is the number 0 or 1; JSON true or false is refused by Integer.
        const std::int64_t flag = Integer(*c, At(where, "is_confidential"));
        if (flag != 0 && flag != 1) {
            Refuse(At(where, "is_confidential"), "must be 0 or 1");
        }
        a.is_confidential = flag == 1;
    }
    a.name = OptionalText(o, "name", where);
    a.domain = OptionalText(o, "domain", where);
    // A seller that is not confidential is published by name and domain.
    if (!a.is_confidential && a.name.empty()) {
        Refuse(At(where, "name"), "missing (required unless is_confidential is 1)");
    }
    // An INTERMEDIARY may leave the domain out even when it is not confidential, but still needs a
    // name.
    if (!a.is_confidential && a.seller_type != SellerType::kIntermediary && a.domain.empty()) {
        Refuse(At(where, "domain"), "missing (required for a PUBLISHER or BOTH unless is_confidential is 1)");
    }
    a.publisher_ids = TextList(o, "publisher_ids", where);
    if (const json::value* dsps = Find(o, "dsps")) {
        const std::string list = At(where, "dsps");
        const json::array& ids = AsArray(*dsps, list);
        for (std::size_t i = 0; i < ids.size(); ++i) {
            // Only the type is checked here; CheckAcrossRecords later makes sure that each id has
            // an entry in "dsps".
            a.dsps.push_back(Integer(ids[i], Item(list, i)));
        }
    }
    if (const json::value* keys = Find(o, "keys")) {
        const std::string list = At(where, "keys");
        const json::array& digests = AsArray(*keys, list);
        for (std::size_t i = 0; i < digests.size(); ++i) {
            a.keys.push_back(KeyDigest(digests[i], Item(list, i)));
        }
    }
    if (const json::value* floor = Find(o, "bidfloor")) {
        a.bidfloor = Number(*floor, At(where, "bidfloor"));
        // A floor of 0 is accepted and differs from an absent one, which leaves bidfloor without a
        // value.
        if (*a.bidfloor < 0) {
            Refuse(At(where, "bidfloor"), "must not be negative");
        }
    }
    if (const json::value* tmax = Find(o, "tmax")) {
        a.tmax = Integer(*tmax, At(where, "tmax"));
        // Zero is refused here, unlike for bidfloor; leaving the member out is the way to set no
        // limit for the account.
        if (*a.tmax <= 0) {
            Refuse(At(where, "tmax"), "must be a positive number of milliseconds");
        }
    }
    a.origins = TextList(o, "origins", where);
    return a;
}

// What no single record can see: ids used twice, references to nothing.
void CheckAcrossRecords(const Accounts& all) {
    // Filled completely before the accounts are walked, because their references are looked up in
    // it.
    std::set<std::int64_t> dsp_ids;
    for (std::size_t i = 0; i < all.dsps.size(); ++i) {
        // insert reports false for an id already in the set, so the error points at the later
        // entry: with id 1 at positions 0 and 1 it names "dsps[1].id".
        if (!dsp_ids.insert(all.dsps[i].ID).second) {
            Refuse(Item("dsps", i) + ".id", "DSP id " + std::to_string(all.dsps[i].ID) + " is used twice");
        }
    }
    // These three sets live outside the loop so that they span all accounts.
    std::set<std::string> seller_ids;
    std::set<std::string> publisher_ids;
    std::set<std::string> digests;
    for (std::size_t i = 0; i < all.accounts.size(); ++i) {
        const Account& a = all.accounts[i];
        const std::string where = Item("accounts", i);
        if (!seller_ids.insert(a.seller_id).second) {
            Refuse(where + ".seller_id", "\"" + a.seller_id + "\" is used twice");
        }
        for (const std::string& id : a.publisher_ids) {
            // An id listed twice within one account is refused here as well, since ByPublisherId
            // must lead to a single account.
            if (!publisher_ids.insert(id).second) {
                Refuse(where + ".publisher_ids", "publisher id \"" + id + "\" belongs to two accounts");
            }
        }
        for (std::size_t k = 0; k < a.keys.size(); ++k) {
            // A digest shared by two accounts would leave it open which of them a key stands for.
            if (!digests.insert(a.keys[k]).second) {
                Refuse(Item(where + ".keys", k), "the same key digest is listed twice");
            }
        }
        for (std::int64_t id : a.dsps) {
            if (dsp_ids.count(id) == 0) {
                Refuse(where + ".dsps", "no entry in \"dsps\" has the id " + std::to_string(id));
            }
        }
    }
}

}  // namespace

// Either accounts is set and error is empty, or accounts is null and error says why; a partly read
// file is never handed out.
LoadResult LoadAccounts(std::string_view text) {
    LoadResult result;
    boost::system::error_code ec;
    // This overload reports a syntax error through ec instead of throwing, and an empty text
    // counts as one.
    json::value root = json::parse(text, ec);
    if (ec) {
        result.error = "not JSON: " + ec.message();
        return result;
    }
    try {
        const json::object& o = AsObject(root, "the file");
        // Runs before the required members are looked up, so "acounts" is reported as unknown
        // rather than "accounts" as missing.
        OnlyMembers(o, "", {"exchange", "dsps", "accounts"});
        auto all = std::make_shared<Accounts>();
        all->exchange = ReadExchange(Need(o, "exchange", ""));
        // "dsps" may be left out altogether, while "accounts" must be there but may be an empty
        // list.
        if (const json::value* dsps = Find(o, "dsps")) {
            const json::array& list = AsArray(*dsps, "dsps");
            for (std::size_t i = 0; i < list.size(); ++i) {
                all->dsps.push_back(ReadDsp(list[i], Item("dsps", i)));
            }
        }
        const json::array& list = AsArray(Need(o, "accounts", ""), "accounts");
        for (std::size_t i = 0; i < list.size(); ++i) {
            all->accounts.push_back(ReadAccount(list[i], Item("accounts", i)));
        }
        CheckAcrossRecords(*all);
        // Needs both lists in their final state, as lookups return pointers to their elements. It
        // also has to run while the object is still mutable, before it becomes a pointer to const.
        all->Index();
        result.accounts = std::move(all);
    } catch (const Refused& r) {
        // The half-built Accounts was released as the exception left the try block, and
        // result.accounts is still null.
        result.error = r.text;
    }
    return result;
}

// Failures to open or read the file are reported in the same form as a refusal, so callers have
// one result to check.
LoadResult LoadAccountsFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {nullptr, path + ": cannot be read"};
    }
    std::ostringstream text;
    // An empty file inserts nothing, which sets the fail bit on text and not on in. It therefore
    // passes the check below and is refused by LoadAccounts as not JSON.
    text << in.rdbuf();
    if (in.bad()) {
        return {nullptr, path + ": cannot be read"};
    }
    LoadResult result = LoadAccounts(text.str());
    if (!result.error.empty()) {
        // The path goes in front of the member: "<path>: accounts[0].tmax: must be ...".
        result.error = path + ": " + result.error;
    }
    return result;
}

}  // namespace accounts
