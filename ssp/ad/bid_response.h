#pragma once
// The OpenRTB 2.5 bid response as the auction reads it: only the keys the
// auction uses are modelled; every other key of a bidder's answer is skipped.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ad {

struct Bid {
    std::string ImpID;  // "impid"
    double Price = 0;   // "price"
    std::string AdID;   // "adid"
    std::string CID;    // "cid"
    std::string AdM;    // "adm"
    std::string NURL;   // "nurl"
    std::string BURL;   // "burl"
    std::string LURL;   // "lurl"
    std::uint32_t Ordinal = 0;  // bid objects of the answer read before this one
    std::string DealID;  // "dealid": the deal of a private auction it bids in
};

struct SeatBid {
    std::vector<std::optional<Bid>> Bids;  // "bid"; a JSON null stays as an empty entry
    std::string Seat;                      // "seat"
};

struct BidResponse {
    std::string ID;                 // "id"
    std::vector<SeatBid> SeatBids;  // "seatbid"
    std::string BidID;              // "bidid"
    std::string Cur;                // "cur"; empty when absent (USD, as OpenRTB says, for the checks)
};

}  // namespace ad
