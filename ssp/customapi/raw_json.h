#pragma once

#include <string>

namespace customapi {

/// A JSON value carried unparsed: its compact JSON text, empty when the key was
/// absent. Any JSON type is kept, null included (as the text "null").
struct RawJson {
    std::string json;

    bool empty() const { return json.empty(); }
    friend bool operator==(const RawJson&, const RawJson&) = default;
};

}  // namespace customapi
