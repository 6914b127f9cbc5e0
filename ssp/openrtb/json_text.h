#pragma once
// The members and elements of JSON text as spans of that text, so a document can
// be passed on with a few members changed and every other byte as it came.
// The text must be JSON a parser accepted; anything else gives empty results.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace openrtb {

/// One member of an object: its key as written between the quotes (escapes
/// included) and its value's text.
struct Member {
    std::string_view key;
    std::string_view value;
};

/// The members of the object `text`, in the order written (repeated keys too).
/// Empty when `text` is not an object.
std::vector<Member> Members(std::string_view text);

/// The elements of the array `text`, in order. Empty when it is not an array.
std::vector<std::string_view> Elements(std::string_view text);

/// True when the member's key is `name` (`name` holds no escapes).
bool KeyIs(const Member& m, std::string_view name);

/// The same, ignoring ASCII case, as the bid answer decoder matches keys.
bool KeyIsAnyCase(const Member& m, std::string_view name);

/// The value of the first member named `name`, or empty.
std::string_view Find(const std::vector<Member>& members, std::string_view name);

/// The end of the JSON value that starts at `at` (after white space), or npos.
std::size_t ValueEnd(std::string_view text, std::size_t at);

/// Appends `"key":value` (with a comma first when `out` does not end in '{').
void AppendMember(std::string& out, std::string_view key, std::string_view value);

}  // namespace openrtb
