/*
 * Turns one bid into compact JSON by pushing keys and values, in a fixed order, through a writer
 * that appends to a string.
 */
#include "ssp/customapi/encode.h"

namespace customapi {

namespace {

void OptionalText(jsonwriter::Writer& w, std::string_view key, const std::string& v) {
    if (!v.empty()) {
        w.Key(key);
        w.String(v);
    }
}

}  // namespace

void WriteResponse(jsonwriter::Writer& w, const CustomResponse& r) {
    w.BeginObject();
    w.Key("id");
    w.String(r.ID);
    OptionalText(w, "bidid", r.BidID);
    OptionalText(w, "cur", r.Currency);
    OptionalText(w, "seat", r.Seat);
    w.Key("imp");
    w.String(r.Imp);
    OptionalText(w, "adid", r.AdID);
    OptionalText(w, "cid", r.CID);
    w.Key("adm");
    w.String(r.Adm);
    w.Key("price");
    w.Double(r.Price);
    OptionalText(w, "burl", r.BURL);
    w.EndObject();
}

std::string EncodeResponse(const CustomResponse& r) {
    std::string out;
    out.reserve(128 + r.Adm.size() + r.BURL.size());
    jsonwriter::Writer w(out);
    WriteResponse(w, r);
    return out;
}

}  // namespace customapi
