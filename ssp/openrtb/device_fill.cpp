/*
 * Adds a browser's user agent and address to a request by splicing text instead of rebuilding the
 * JSON. FillDevice splits the request into members, has AppendMissing gather what the device
 * lacks, then writes the members back in order with the additions at the end of the device. Values
 * are copied as raw text, so number spellings and inner spacing survive.
 */
#include "ssp/openrtb/device_fill.h"

#include <vector>

#include "ssp/jsonwriter/jsonwriter.h"
#include "ssp/openrtb/json_text.h"

namespace openrtb {

namespace {

void AppendText(std::string& out, std::string_view key, std::string_view value) {
    std::string quoted;
    jsonwriter::AppendString(quoted, value);
    AppendMember(out, key, quoted);
}

// The members the device lacks, as `"key":value` pairs appended to `out`.
void AppendMissing(std::string& out, const std::vector<Member>& device, const ConnectionDevice& from) {
    // Values are raw JSON, so "ua":"" still has its two quotes, is not empty here and counts as
    // present.
    auto has = [&device](std::string_view name) { return !Find(device, name).empty(); };
    if (!from.ua.empty() && !has("ua")) {
        AppendText(out, "ua", from.ua);
    }
    // Either kind of address blocks both, so the request's own address is not mixed with the
    // connection's. IPv4 is tried first.
    if (!has("ip") && !has("ipv6")) {
        if (!from.ip.empty()) {
            AppendText(out, "ip", from.ip);
        } else if (!from.ipv6.empty()) {
            AppendText(out, "ipv6", from.ipv6);
        }
    }
}

}  // namespace

std::string FillDevice(std::string_view text, const ConnectionDevice& from) {
    const std::vector<Member> top = Members(text);
    const std::string_view device_text = Find(top, "device");
    const std::vector<Member> device = Members(device_text);
    std::string added;
    AppendMissing(added, device, from);
    if (added.empty()) {
        return std::string(text);
    }
    std::string out = "{";
    bool done = false;
    for (const Member& m : top) {
        // Comparing the data pointer picks the very member Find returned; another "device" key
        // would be copied unchanged.
        if (!done && KeyIs(m, "device") && m.value.data() == device_text.data()) {
            std::string filled = "{";
            for (const Member& d : device) {
                AppendMember(filled, d.key, d.value);
            }
            // The added text starts without a comma, so one is needed when the device already had
            // members.
            if (filled.back() != '{') {
                filled.push_back(',');
            }
            filled.append(added);
            filled.push_back('}');
            AppendMember(out, m.key, filled);
            done = true;
        } else {
            AppendMember(out, m.key, m.value);
        }
    }
    if (!done) {
        AppendMember(out, "device", "{" + added + "}");
    }
    out.push_back('}');
    return out;
}

}  // namespace openrtb
