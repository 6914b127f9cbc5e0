#pragma once
// The route's answer: an OpenRTB bid response holding the auction's winners as
// the rewriting left them, with the members of each DSP's own bid passed on.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "ssp/customapi/response.h"

namespace openrtb {

/// The bid object that is bid `ordinal` of `answer` (ad::Bid::Ordinal: bid
/// objects counted in the order the decoder reads them), or empty.
std::string_view FindBid(std::string_view answer, std::uint32_t ordinal);

/// The bid response for `request_id` (the upstream's): one seatbid per winning
/// DSP seat, in the order of the impressions they won; each bid with "id" (the
/// DSP's, else the impression's), "impid" (the bid's own, as the custom answer's
/// "imp"), "price", "adm", "nurl" (the win link),
/// "burl" (the billing link), then the DSP bid's "adid", "crid", "cid",
/// "adomain", "cat", "attr", "w", "h", "mtype", "dealid" and "ext" as it wrote
/// them. "cur" is the winners' currency (USD where a DSP named none) when they
/// agree; else it is `exchange_currency` and each price is the winner's
/// `exchange_prices` entry (by impression key; the bid's own price without
/// one). `answers` holds each winning DSP's answer text by its id.
std::string BidResponseBody(std::string_view request_id,
                            const std::map<std::string, customapi::CustomResponse>& winners,
                            const std::map<std::int64_t, std::string>& answers, std::string_view exchange_currency,
                            const std::map<std::string, double>& exchange_prices = {});

}  // namespace openrtb
