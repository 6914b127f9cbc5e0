#include "ssp/ad/price_text.h"

#include <charconv>

namespace ad {

std::string PriceText(double price) {
    // std::to_chars rounds the exact binary value, ties to even, without locale.
    char buf[400];  // the largest double has 309 integer digits
    const auto res = std::to_chars(buf, buf + sizeof buf, price, std::chars_format::fixed, 2);
    return std::string(buf, res.ptr);
}

}  // namespace ad
