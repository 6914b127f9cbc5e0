#pragma once
// VAST records back to XML, for the players that fetch a stored document.
//
// Each record is one element: attributes, then its own text, then its child elements, in
// the order of the record's description. Text and attribute values are escaped (& < > " '
// and tab, line feed, carriage return as character references; characters XML does not
// allow become U+FFFD); CDATA values are written as CDATA sections, split around "]]>";
// empty elements are written as a start tag directly followed by the end tag. What a record
// kept of the bidder's element follows: its other attributes after the record's own (never
// repeating a name already written), its other child elements after the elements of the
// field they followed in the bidder's document.

#include <string>

#include "ssp/vastxmlstructs/vast_records.h"

namespace vastxmlstructs {

/// The namespace name declared for the root's xsi attribute.
inline constexpr std::string_view kXsiNamespace = "http://www.w3.org/2001/XMLSchema-instance/xsi";

enum class XmlLayout {
    kCompact,   ///< no white space between elements
    kIndented,  ///< every element on its own line, two blanks per level; text-only elements on one line
};

/// Writes one root record as a "VAST" document: no XML declaration, no line break at the end.
/// Writing cannot fail: every record value has an XML form.
template <class AdRecord>
std::string WriteVastXml(const VastRoot<AdRecord>& root, XmlLayout layout = XmlLayout::kIndented);

/// Writes the first present record of `stored` (in the order of its fields), or returns the
/// bidder's document it kept when it holds none (an empty text when it kept none either).
std::string WriteVastXml(const VastTypes& stored, XmlLayout layout = XmlLayout::kIndented);

/// The escaped form of a text or attribute value.
void AppendXmlEscaped(std::string& out, std::string_view value);

/// `value` as CDATA sections (nothing for an empty value).
void AppendCdata(std::string& out, std::string_view value);

}  // namespace vastxmlstructs
