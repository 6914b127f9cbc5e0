#pragma once
// The IAB SupplyChain object (version 1.0) of a bid request: the chain of sellers
// the impression passed through, each adding one node. The exchange adds its own.

#include <string>
#include <string_view>

#include "ssp/request25/bid_request.h"
#include "ssp/request25/privacy.h"

namespace request25 {

/// The exchange's node: asi its domain, sid the seller's id in its sellers.json,
/// rid the bid request's id; hp is always 1 (the exchange takes part in the
/// payment).
struct SupplyChainNode {
    std::string_view asi;
    std::string_view sid;
    std::string_view rid;
};

/// The chain to send: `chain` (the object the request brought; empty when none)
/// with `node` appended and its "complete" and "ver" kept. Without a usable chain
/// (empty, or not an object holding a "nodes" list) a new one starts, complete
/// (1) only when `seller_is_publisher` says the seller owns the inventory: then
/// the exchange's node is the whole chain. Returns compact JSON.
std::string AppendSupplyChainNode(std::string_view chain, const SupplyChainNode& node, bool seller_is_publisher);

/// Puts `chain` (JSON text; empty: none) on the bid request where `layout` wants
/// it: source.ext.schain for 2.5, source.schain for 2.6. Makes the source when the
/// bidder entry gave none.
void PlaceSupplyChain(BidRequest& br, std::string_view chain, Layout layout);

}  // namespace request25
