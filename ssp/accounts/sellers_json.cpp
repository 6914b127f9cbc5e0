/*
 * Writes the sellers document in a single pass, appending to one string through a
 * jsonwriter::Writer. Members appear in the order of the calls, so moving a call changes the
 * output that the tests compare byte for byte.
 */
#include "ssp/accounts/sellers_json.h"

#include "ssp/jsonwriter/jsonwriter.h"

namespace accounts {

std::string SellersJson(const Accounts& all) {
    std::string out;
    jsonwriter::Writer w(out);
    // Writes key and value together or not at all, so an empty field never leaves a key without a
    // value.
    auto text = [&w](std::string_view key, std::string_view value) {
        if (!value.empty()) {
            w.PlainKey(key);
            w.String(value);
        }
    };
    w.BeginObject();
    text("contact_email", all.exchange.contact_email);
    w.PlainKey("version");
    w.String("1.0");
    if (!all.exchange.identifiers.empty()) {
        w.PlainKey("identifiers");
        w.BeginArray();
        for (const Identifier& id : all.exchange.identifiers) {
            w.BeginObject();
            text("name", id.name);
            text("value", id.value);
            w.EndObject();
        }
        w.EndArray();
    }
    w.PlainKey("sellers");
    w.BeginArray();
    for (const Account& a : all.accounts) {
        w.BeginObject();
        text("seller_id", a.seller_id);
        w.PlainKey("is_confidential");
        w.Int(a.is_confidential ? 1 : 0);
        w.PlainKey("seller_type");
        w.String(SellerTypeName(a.seller_type));
        // A confidential seller's name and domain are withheld even when the accounts file gives
        // them.
        if (!a.is_confidential) {
            text("name", a.name);
            text("domain", a.domain);
        }
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return out;
}

}  // namespace accounts
