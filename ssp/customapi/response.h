#pragma once

#include <cstdint>
#include <string>

namespace customapi {

/// One winning bid as the publisher receives it (see EncodeResponse for the JSON
/// form). Bidderid and NURL are never written out.
struct CustomResponse {
    std::string ID;             // "id": the bid response id
    std::string BidID;          // "bidid", left out when empty
    std::string Currency;       // "cur", left out when empty
    std::string Seat;           // "seat", left out when empty
    std::string Imp;            // "imp": the impression id
    std::string AdID;           // "adid", left out when empty
    std::string CID;            // "cid", left out when empty
    std::string Adm;            // "adm": the creative
    double Price = 0;           // "price": per thousand impressions, bid currency
    std::int64_t Bidderid = 0;  // the answering Dsp entry's ID; never written
    std::string NURL;           // never written
    std::string BURL;           // "burl", left out when empty
    std::uint32_t BidOrdinal = 0;  // which bid object of its answer it is (ad::Bid::Ordinal); never written
};

}  // namespace customapi
