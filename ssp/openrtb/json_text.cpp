/*
 * Scans JSON text by index and hands back views into it, without building a tree or copying
 * values. Members and Elements walk one level of a container and let ValueEnd jump over each
 * value, however deep. Strings are skipped as a whole, so brackets and commas inside them are not
 * taken for structure. The views are valid only as long as the text they were cut from.
 */
#include "ssp/openrtb/json_text.h"

#include <boost/json/parse.hpp>

#include "ssp/textfmt/ascii.h"

namespace openrtb {
namespace {

constexpr std::size_t npos = std::string_view::npos;

// These four are the only white space JSON allows, so the locale-dependent isspace would not fit.
bool Space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t SkipSpace(std::string_view t, std::size_t i) {
    while (i < t.size() && Space(t[i])) {
        ++i;
    }
    return i;
}

// The index after the string whose opening quote is at `i`.
std::size_t StringEnd(std::string_view t, std::size_t i) {
    for (++i; i < t.size(); ++i) {
        if (t[i] == '\\') {
            ++i;
        } else if (t[i] == '"') {
            return i + 1;
        }
    }
    return npos;
}

// The key's text unescaped, for the rare key written with escapes.
std::string Unescaped(std::string_view raw) {
    boost::system::error_code ec;
    // With its quotes back the key is a complete JSON string that the parser can decode; if that
    // fails, the raw text is compared instead.
    std::string quoted;
    quoted.reserve(raw.size() + 2);
    quoted.push_back('"');
    quoted.append(raw);
    quoted.push_back('"');
    boost::json::value v = boost::json::parse(quoted, ec);
    if (ec || !v.is_string()) {
        return std::string(raw);
    }
    return std::string(v.get_string());
}

}  // namespace

std::size_t ValueEnd(std::string_view t, std::size_t i) {
    i = SkipSpace(t, i);
    if (i >= t.size()) {
        return npos;
    }
    if (t[i] == '"') {
        return StringEnd(t, i);
    }
    if (t[i] != '{' && t[i] != '[') {  // number, true, false, null
        // A scalar has no closing mark of its own, so it ends at white space, a comma, a closing
        // bracket or the end of the text.
        while (i < t.size() && !Space(t[i]) && t[i] != ',' && t[i] != '}' && t[i] != ']') {
            ++i;
        }
        return i;
    }
    // One counter serves both bracket kinds, since accepted JSON has them paired. For
    // [1,{"y":"]"}] the depth goes 1, 2, 1, 0, and the bracket in the string is jumped over.
    int depth = 0;
    for (; i < t.size(); ++i) {
        const char c = t[i];
        if (c == '"') {
            i = StringEnd(t, i);
            if (i == npos) {
                return npos;
            }
            // StringEnd points past the quote and the loop adds one more, so without this step the
            // brace right after the string in {"a":"b"} would be missed.
            --i;
        } else if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            if (--depth == 0) {
                return i + 1;
            }
        }
    }
    return npos;
}

std::vector<Member> Members(std::string_view t) {
    std::vector<Member> out;
    std::size_t i = SkipSpace(t, 0);
    if (i >= t.size() || t[i] != '{') {
        return out;
    }
    i = SkipSpace(t, i + 1);
    while (i < t.size() && t[i] == '"') {
        const std::size_t key_end = StringEnd(t, i);
        if (key_end == npos) {
            return {};
        }
        // key_end is one past the closing quote: for "id" at index 0 it is 4, and 4 - 0 - 2 leaves
        // the two characters between the quotes.
        const std::string_view key = t.substr(i + 1, key_end - i - 2);
        i = SkipSpace(t, key_end);
        if (i >= t.size() || t[i] != ':') {
            return {};
        }
        const std::size_t start = SkipSpace(t, i + 1);
        const std::size_t end = ValueEnd(t, start);
        // When no end is found, the members already collected are dropped too, so the caller gets
        // no partial list.
        if (end == npos) {
            return {};
        }
        out.push_back({key, t.substr(start, end - start)});
        i = SkipSpace(t, end);
        if (i < t.size() && t[i] == ',') {
            i = SkipSpace(t, i + 1);
        }
    }
    return out;
}

std::vector<std::string_view> Elements(std::string_view t) {
    std::vector<std::string_view> out;
    std::size_t i = SkipSpace(t, 0);
    if (i >= t.size() || t[i] != '[') {
        return out;
    }
    i = SkipSpace(t, i + 1);
    while (i < t.size() && t[i] != ']') {
        const std::size_t end = ValueEnd(t, i);
        if (end == npos) {
            return {};
        }
        out.push_back(t.substr(i, end - i));
        i = SkipSpace(t, end);
        if (i < t.size() && t[i] == ',') {
            i = SkipSpace(t, i + 1);
        }
    }
    return out;
}

bool KeyIs(const Member& m, std::string_view name) {
    if (m.key == name) {
        return true;
    }
    // Only a key with a backslash can differ from its decoded form, so other keys are spared the
    // parse.
    return m.key.find('\\') != std::string_view::npos && Unescaped(m.key) == name;
}

bool KeyIsAnyCase(const Member& m, std::string_view name) {
    if (textfmt::EqualsIgnoringAsciiCase(m.key, name)) {
        return true;
    }
    return m.key.find('\\') != std::string_view::npos && textfmt::EqualsIgnoringAsciiCase(Unescaped(m.key), name);
}

// An empty result can only mean absent for accepted JSON, since even an empty string value is two
// quote characters long.
std::string_view Find(const std::vector<Member>& members, std::string_view name) {
    for (const Member& m : members) {
        if (KeyIs(m, name)) {
            return m.value;
        }
    }
    return {};
}

void AppendMember(std::string& out, std::string_view key, std::string_view value) {
    if (!out.empty() && out.back() != '{') {
        out.push_back(',');
    }
    out.push_back('"');
    // Key and value go in as they are, so the key must already be in escaped form and the value
    // must be JSON text.
    out.append(key);
    out.append("\":");
    out.append(value);
}

}  // namespace openrtb
