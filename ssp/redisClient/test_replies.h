#pragma once
// Tests only: replies built by hand, as the reader would copy them.

#include <string>
#include <utility>
#include <vector>

#include "ssp/redisClient/pool.h"

namespace redisClient::testing {

inline Reply Integer(long long n) {
    Reply r;
    r.kind = Reply::Kind::kInteger;
    r.integer = n;
    return r;
}

inline Reply Text(std::string text) {
    Reply r;
    r.kind = Reply::Kind::kString;
    r.text = std::move(text);
    return r;
}

inline Reply Array(std::vector<Reply> elements) {
    Reply r;
    r.kind = Reply::Kind::kArray;
    r.elements = std::move(elements);
    return r;
}

}  // namespace redisClient::testing
