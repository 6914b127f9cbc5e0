/*
 * Rebuilds a supply chain as JSON text and stores such text in a bid request. The append step
 * parses the given chain and writes a new object, so top-level members other than complete, nodes
 * and ver are dropped. The placing step does not parse its text; it fills one source field and
 * clears the other, so a reused request never holds two chains.
 */
#include "ssp/request25/supply_chain.h"

#include <boost/json/parse.hpp>

#include "ssp/request25/json_members.h"

namespace request25 {

namespace json = boost::json;

std::string AppendSupplyChainNode(std::string_view chain, const SupplyChainNode& node, bool seller_is_publisher) {
    boost::system::error_code ec;
    const json::value given = chain.empty() ? json::value() : json::parse(chain, ec);
    const json::object* held = (!ec && given.is_object()) ? &given.get_object() : nullptr;
    // Non-null nodes marks the chain as usable and implies held is non-null, so held is
    // dereferenced below unchecked.
    const json::value* nodes = held != nullptr ? held->if_contains("nodes") : nullptr;
    if (nodes != nullptr && !nodes->is_array()) {
        nodes = nullptr;
    }

    std::string out;
    jsonwriter::Writer w(out);
    w.BeginObject();
    w.PlainKey("complete");
    const json::value* complete = nodes != nullptr ? held->if_contains("complete") : nullptr;
    if (complete != nullptr && complete->is_number()) {
        WriteJson(w, *complete);
    } else {
        // A usable chain without a numeric complete gets 0 even for a publisher: {"nodes":[]}
        // gives 0, an empty chain 1.
        w.Int(nodes != nullptr ? 0 : (seller_is_publisher ? 1 : 0));
    }
    w.PlainKey("nodes");
    w.BeginArray();
    if (nodes != nullptr) {
        for (const json::value& n : nodes->get_array()) {
            WriteJson(w, n);
        }
    }
    w.BeginObject();
    w.PlainKey("asi");
    w.String(node.asi);
    w.PlainKey("sid");
    w.String(node.sid);
    w.PlainKey("rid");
    w.String(node.rid);
    w.PlainKey("hp");
    w.Int(1);
    w.EndObject();
    w.EndArray();
    w.PlainKey("ver");
    const json::value* ver = nodes != nullptr ? held->if_contains("ver") : nullptr;
    if (ver != nullptr && ver->is_string()) {
        w.String(ver->get_string());
    } else {
        w.String("1.0");
    }
    w.EndObject();
    return out;
}

void PlaceSupplyChain(BidRequest& br, std::string_view chain, Layout layout) {
    if (chain.empty()) {
        if (br.Source) {
            br.Source->SChain.json.clear();
            // The whole ext text goes, not just its schain.
            br.Source->Ext.json.clear();
        }
        return;
    }
    if (!br.Source) {
        br.Source.emplace();
    }
    if (layout == Layout::kOpenRtb26) {
        br.Source->SChain.json.assign(chain);
        br.Source->Ext.json.clear();
    } else {
        br.Source->SChain.json.clear();
        br.Source->Ext.json = WithMembers({}, {{"schain", std::string(chain)}});
    }
}

}  // namespace request25
