#pragma once
// Reading a bidder's VAST markup into one of the service's VAST records.
//
// Elements and attributes are matched by local name; those the record does not name are
// skipped with all their content. A record's text is its own character data (text and CDATA
// joined, child elements' text not counted). A single element that occurs again is read into
// the same place: its text replaces the earlier text, the attributes it carries replace earlier
// values, lists inside it keep growing. Optional records come into being at their first
// element. A reading error ends the reading; the record keeps what was read before it (a
// piece of text that holds the fault is not taken, an element entered before it stays).

#include <optional>
#include <string_view>

#include "ssp/vastxmlstructs/vast_records.h"

namespace vastxml {

/// Reads the first element of `markup` (after any declaration, comments and text) into `slot`.
/// The record comes into being when that element is reached; if the element is not "VAST" it
/// stays empty. An error before the first element leaves `slot` as it was.
template <class AdRecord>
void ReadVastRecord(std::string_view markup, std::optional<vastxmlstructs::VastRoot<AdRecord>>& slot);

}  // namespace vastxml
