#pragma once
// The rates in force, published to every thread as one immutable snapshot that
// a change of the rates file replaces whole.

#include <memory>

#include "ssp/currency/rates.h"

namespace currency {

/// Makes `snapshot` the rates in force (null: no rates file).
void Publish(std::shared_ptr<const Rates> snapshot);

/// The rates in force; never null (NoRates() without a file). Cheap enough for
/// every request: each thread keeps its own reference until the next Publish.
std::shared_ptr<const Rates> Current();

}  // namespace currency
