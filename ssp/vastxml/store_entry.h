#pragma once
// What SaveVastXml writes to the key-value store for one winning VAST creative.

#include <chrono>
#include <string>
#include <string_view>

namespace vastxml {

/// How long a stored VAST document waits for the player's fetch.
inline constexpr std::chrono::seconds kVastLifetime{60};

struct VastStoreEntry {
    std::string key;
    std::string value;  ///< JSON text of the inspected `VastTypes`
    std::chrono::seconds lifetime = kVastLifetime;
};

/// Inspects `markup` and returns the entry to store under `key` (the winner's
/// document key, ad::DocumentKey); an entry is made whether or not a record was read.
VastStoreEntry MakeVastStoreEntry(std::string_view markup, std::string key);

}  // namespace vastxml
