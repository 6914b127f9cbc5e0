/*
 * Builds the body for one DSP by copying the upstream's members as raw text and replacing a few of
 * them. DspBody makes one pass over the top members, then adds what the upstream did not have.
 * ToLayout moves members between an object and its "ext", and SourceFor builds on it to put in a
 * supply chain. Members are handled as views into existing text, so that text must outlive the
 * vectors made from it.
 */
#include "ssp/openrtb/dsp_body.h"

#include <algorithm>

#include "ssp/jsonwriter/jsonwriter.h"

namespace openrtb {
namespace {

bool Named(const Member& m, std::initializer_list<std::string_view> names) {
    return std::any_of(names.begin(), names.end(), [&](std::string_view n) { return KeyIs(m, n); });
}

// Returns the first match, or null. The pointer goes into the given vector, so it holds only while
// that vector lives unchanged.
const Member* FindMember(const std::vector<Member>& members, std::string_view name) {
    for (const Member& m : members) {
        if (KeyIs(m, name)) {
            return &m;
        }
    }
    return nullptr;
}

void AppendObject(std::string& out, const std::vector<Member>& members) {
    out.push_back('{');
    for (const Member& m : members) {
        AppendMember(out, m.key, m.value);
    }
    out.push_back('}');
}

// `object` with member `name` set to `value`: in its place when it has one
// (later copies dropped), else appended.
std::string WithMember(std::string_view object, std::string_view name, std::string_view value) {
    std::string out;
    out.reserve(object.size() + name.size() + value.size() + 8);
    out.push_back('{');
    bool set = false;
    for (const Member& m : Members(object)) {
        if (!KeyIs(m, name)) {
            AppendMember(out, m.key, m.value);
        } else if (!set) {
            AppendMember(out, m.key, value);
            set = true;
        }
    }
    if (!set) {
        AppendMember(out, name, value);
    }
    out.push_back('}');
    return out;
}

// The source for a DSP: the upstream's in `layout`, holding `chain` when given.
std::string SourceFor(std::string_view source, std::string_view chain, Layout layout) {
    // The move comes first so that no copy of the upstream's chain stays in the other layout's
    // place. For 2.5, {"schain":A} becomes {"ext":{"schain":A}}, and the code below then puts the
    // given chain over A.
    std::string laid = ToLayout(source, {"schain"}, layout);
    if (chain.empty()) {
        return laid;
    }
    if (layout == Layout::k26) {
        return WithMember(laid, "schain", chain);
    }
    // For 2.5 the chain sits one level down: the inner call sets it in "ext", or in a new object
    // when there is none, and the outer call puts that "ext" back. Other members of "ext" are
    // kept.
    const std::vector<Member> members = Members(laid);
    const Member* ext = FindMember(members, "ext");
    return WithMember(laid, "ext", WithMember(ext != nullptr ? ext->value : std::string_view("{}"), "schain", chain));
}

std::string Quoted(std::string_view text) {
    std::string out;
    jsonwriter::AppendString(out, text);
    return out;
}

}  // namespace

Layout LayoutOf(std::string_view ver) { return ver == "2.6" ? Layout::k26 : Layout::k25; }

// Sorts members into those that stay, those that stay in "ext" and those that move, then writes
// the object again. For 2.5, {"coppa":0,"gdpr":1} with "gdpr" named keeps "coppa", moves "gdpr"
// and gives {"coppa":0,"ext":{"gdpr":1}}. For 2.6 the same members go the other way, ending up
// after the object's own.
std::string ToLayout(std::string_view object, std::initializer_list<std::string_view> names, Layout to) {
    const std::vector<Member> members = Members(object);
    const Member* ext = FindMember(members, "ext");
    const std::vector<Member> ext_members = ext != nullptr ? Members(ext->value) : std::vector<Member>();
    std::vector<Member> kept;       // the object's own members that stay
    std::vector<Member> kept_ext;   // the ext members that stay
    std::vector<Member> moved;      // members changing place
    for (const Member& m : members) {
        if (to == Layout::k25 && Named(m, names)) {
            // When "ext" already has this member, that copy wins and this one is dropped.
            if (FindMember(ext_members, m.key) == nullptr) {
                moved.push_back(m);
            }
            continue;
        }
        kept.push_back(m);
    }
    for (const Member& m : ext_members) {
        if (to == Layout::k26 && Named(m, names)) {
            if (FindMember(members, m.key) == nullptr) {
                moved.push_back(m);
            }
            continue;
        }
        kept_ext.push_back(m);
    }
    // Any named member found in the wrong place was left out of its list, moved or not, so equal
    // sizes mean nothing changed. Returning the input keeps its spacing, and also an "ext" that
    // was empty from the start.
    if (kept.size() == members.size() && kept_ext.size() == ext_members.size()) {
        return std::string(object);
    }
    if (to == Layout::k25) {
        kept_ext.insert(kept_ext.end(), moved.begin(), moved.end());
    }
    std::string out;
    out.reserve(object.size() + 16);
    out.push_back('{');
    bool ext_written = false;
    for (const Member& m : kept) {
        // The pointer comparison finds the "ext" whose members were read above. The flag is set
        // even when nothing is written, as it records that this "ext" has been dealt with.
        if (ext != nullptr && m.value.data() == ext->value.data()) {
            ext_written = true;
            if (!kept_ext.empty()) {
                std::string text;
                AppendObject(text, kept_ext);
                AppendMember(out, m.key, text);
            }
            continue;
        }
        AppendMember(out, m.key, m.value);
    }
    // Reached when the object had no "ext" of its own but members moved into one.
    if (to == Layout::k25 && !ext_written && !kept_ext.empty()) {
        std::string text;
        AppendObject(text, kept_ext);
        AppendMember(out, "ext", text);
    }
    if (to == Layout::k26) {
        for (const Member& m : moved) {
            AppendMember(out, m.key, m.value);
        }
    }
    out.push_back('}');
    return out;
}

// The flags record which of our members are already written. They stop a repeated upstream key
// from being written twice, and tell the code after the loop what is still to be added.
std::string DspBody(const std::vector<Member>& upstream, const DspEdits& edits) {
    std::size_t size = 64;
    for (const Member& m : upstream) {
        size += m.key.size() + m.value.size() + 4;
    }
    std::string out;
    out.reserve(size);
    out.push_back('{');
    bool id = false, tmax = false, at = false, cur = false, source = false;
    const bool our_cur = edits.cur != nullptr && !edits.cur->empty();
    std::string cur_text;
    if (our_cur) {
        cur_text.push_back('[');
        for (const std::string& c : *edits.cur) {
            // A size of one means just the opening bracket, so the first currency gets no comma:
            // EUR and USD give ["EUR","USD"].
            if (cur_text.size() > 1) {
                cur_text.push_back(',');
            }
            jsonwriter::AppendString(cur_text, c);
        }
        cur_text.push_back(']');
    }
    // A member the DSP gets from us is written once, where the upstream first put it.
    for (const Member& m : upstream) {
        if (KeyIs(m, "id")) {
            if (!id) {
                AppendMember(out, "id", Quoted(edits.request_id));
            }
            id = true;
        } else if (KeyIs(m, "tmax")) {
            if (!tmax) {
                AppendMember(out, "tmax", std::to_string(edits.tmax));
            }
            tmax = true;
        } else if (KeyIs(m, "at") && edits.at != 0) {
            if (!at) {
                AppendMember(out, "at", std::to_string(edits.at));
            }
            at = true;
        } else if (KeyIs(m, "cur") && our_cur) {
            if (!cur) {
                AppendMember(out, "cur", cur_text);
            }
            cur = true;
        } else if (KeyIs(m, "source")) {
            if (!source) {
                AppendMember(out, m.key, SourceFor(m.value, edits.schain, edits.layout));
            }
            source = true;
        } else if (KeyIs(m, "regs")) {
            // Here and for "user" there is no value of ours to put in: the upstream's signals just
            // change place, so no flag is needed and nothing is added after the loop.
            AppendMember(out, m.key, ToLayout(m.value, {"gdpr", "us_privacy"}, edits.layout));
        } else if (KeyIs(m, "user")) {
            AppendMember(out, m.key, ToLayout(m.value, {"consent", "eids"}, edits.layout));
        } else {
            AppendMember(out, m.key, m.value);
        }
    }
    if (!id) {
        AppendMember(out, "id", Quoted(edits.request_id));
    }
    if (!tmax) {
        AppendMember(out, "tmax", std::to_string(edits.tmax));
    }
    if (!at && edits.at != 0) {
        AppendMember(out, "at", std::to_string(edits.at));
    }
    if (!cur && our_cur) {
        AppendMember(out, "cur", cur_text);
    }
    // A source is made only to carry a chain. Starting from {}, the result is {"schain":...} for
    // 2.6 and {"ext":{"schain":...}} for 2.5.
    if (!source && !edits.schain.empty()) {
        AppendMember(out, "source", SourceFor("{}", edits.schain, edits.layout));
    }
    out.push_back('}');
    return out;
}

// The result is a view into the caller's text, not a copy, so `source` must stay alive while it is
// used. A direct "schain" is preferred over the one in "ext".
std::string_view SupplyChainOf(std::string_view source) {
    const std::vector<Member> members = Members(source);
    if (const Member* chain = FindMember(members, "schain")) {
        return chain->value;
    }
    if (const Member* ext = FindMember(members, "ext")) {
        const std::vector<Member> ext_members = Members(ext->value);
        if (const Member* chain = FindMember(ext_members, "schain")) {
            return chain->value;
        }
    }
    return {};
}

}  // namespace openrtb
