#pragma once
// Writing a winning bid for the publisher.

#include <string>

#include "ssp/customapi/response.h"
#include "ssp/jsonwriter/jsonwriter.h"

namespace customapi {

/// Writes `r` as one compact JSON object: "id", "bidid", "cur", "seat", "imp",
/// "adid", "cid", "adm", "price", "burl" in this order, where "bidid", "cur",
/// "seat", "adid", "cid" and "burl" are left out when empty. Bidderid and NURL are
/// never written. Text and the price follow the jsonwriter rules.
void WriteResponse(jsonwriter::Writer& w, const CustomResponse& r);

/// The same as a new string.
std::string EncodeResponse(const CustomResponse& r);

}  // namespace customapi
