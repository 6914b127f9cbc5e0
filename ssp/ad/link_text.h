#pragma once
// Text forms the service's links are made of.

#include <cstdint>
#include <string>
#include <string_view>

#include "ssp/customapi/response.h"

namespace ad {

/// Percent-encodes a query value: everything but ASCII letters, digits and
/// "-", ".", "_", "~" becomes "%" and two upper-case hex digits.
std::string PercentEncode(std::string_view value);
/// The same, appended to `out`.
void AppendPercentEncoded(std::string& out, std::string_view value);

/// Standard Base64 (RFC 4648 alphabet, "=" padding); empty text gives empty text.
std::string Base64Encode(std::string_view data);

/// The winner's price per single impression: `price` / 1000 in the shortest
/// round-trip digits, in exponent form below 1e-4 and from 1e6 ("5e-05", "1.5e+06").
std::string WonPriceText(double price);

/// The zone id of a site id text: a decimal integer (optional sign, digits,
/// within 64 bits), else 0.
std::int64_t ZoneIdFromSiteId(std::string_view site_id);

}  // namespace ad
