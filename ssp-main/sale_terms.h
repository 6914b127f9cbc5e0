#pragma once
// Who is selling an ad request, and on what terms: the seller account it
// belongs to, the supply chain its bid requests carry, the floor of its account,
// and the exchange's currency and rates.

#include <string>

#include "ssp-main/publisher_keys.h"
#include "ssp/accounts/accounts.h"
#include "ssp/ad/pipeline.h"
#include "ssp/config/service_config.h"
#include "ssp/customapi/request.h"

namespace service {

/// ORVANE_CURRENCY when set, else the accounts file's exchange currency, else USD.
std::string ExchangeCurrency(const config::ServiceConfig& config, const accounts::Accounts* all);

/// The terms of `req` from `caller`: its account is the key's, else the one whose
/// publisher ids hold the request's publisher id. With an account, the supply
/// chain gets the exchange's node; a request of no account under an accounts
/// file gets none and is counted. Without an accounts file nothing is added.
ad::SaleTerms SaleFor(const Caller& caller, const customapi::CustomRequest& req,
                      const config::ServiceConfig& config);

/// The terms of a sale by `account` (of `all`; null: of no account) whose bid
/// requests carry the id `request_id` and brought the supply chain `chain` (JSON
/// text; empty: none).
ad::SaleTerms SaleBy(const accounts::Accounts* all, const accounts::Account* account, std::string_view chain,
                     std::string_view request_id, const config::ServiceConfig& config);

}  // namespace service
