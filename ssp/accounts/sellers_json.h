#pragma once
// The exchange's sellers.json (IAB Tech Lab sellers.json 1.0): who sells through
// it, so that buyers can check each node of a supply chain.

#include <string>

#include "ssp/accounts/accounts.h"

namespace accounts {

/// The document for `all`: "contact_email" (when set), "version" "1.0",
/// "identifiers" (when the file lists any) and "sellers", one per account in the
/// file's order with "seller_id", "is_confidential", "seller_type" and, unless
/// confidential, "name" and "domain" (when set). Compact JSON.
std::string SellersJson(const Accounts& all);

}  // namespace accounts
