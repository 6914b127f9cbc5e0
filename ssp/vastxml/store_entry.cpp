/*
 * Builds the entry in one step: the markup is inspected, the result becomes JSON, and the key is
 * moved in.
 */
#include "ssp/vastxml/store_entry.h"

#include "ssp/vastxml/inspect.h"
#include "ssp/vastxmlstructs/vast_json.h"

namespace vastxml {

VastStoreEntry MakeVastStoreEntry(std::string_view markup, std::string key) {
    return {std::move(key), vastxmlstructs::ToJson(InspectVast(markup)), kVastLifetime};
}

}  // namespace vastxml
