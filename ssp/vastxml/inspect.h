#pragma once
// Classifies a bidder's VAST markup and reads it into the record of its kind.

#include <string_view>

#include "ssp/vastxmlstructs/vast_records.h"

namespace vastxml {

/// The `VastTypes` to store for `markup`: the record chosen by ClassifyVast, read from the
/// markup's first element, or no record at all when the markup is not recognised or its
/// XML fails before the first element. Markup that is not recognised but is a VAST document
/// holding an Ad, and reads without error, is kept as it is, in `Document`.
vastxmlstructs::VastTypes InspectVast(std::string_view markup);

}  // namespace vastxml
