#pragma once
// Keeping the parts of a bidder's VAST element that its record does not name, as XML that
// can be written back where they stood.

#include <string>
#include <string_view>

#include "ssp/vastxml/xml_reader.h"

namespace vastxml {

/// True for a name that can be written back as it is: an XML name of ASCII letters, digits,
/// "_", "-" and "." (not starting with a digit, "-" or "."), with at most one prefix.
bool IsKeepableName(std::string_view qualified);

/// Writes the element whose start tag was just read, with all its content, to `out` as
/// XML, and reads up to its end. Text keeps its form (CDATA sections stay CDATA sections);
/// comments and processing instructions are left out; elements and attributes whose names
/// cannot be written back, and repeated attributes, are left out. Whatever the input, the
/// output is well-formed: open elements are closed. Returns false when a reading error
/// ended the element early.
bool CaptureElement(XmlReader& reader, std::string& out);

}  // namespace vastxml
