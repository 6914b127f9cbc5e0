#include "ssp-main/sale_terms.h"

#include "ssp/currency/current.h"
#include "ssp/metrics/metrics.h"
#include "ssp/request25/supply_chain.h"

namespace service {

std::string ExchangeCurrency(const config::ServiceConfig& config, const accounts::Accounts* all) {
    if (!config.Currency.empty()) {
        return config.Currency;
    }
    return all != nullptr ? all->exchange.currency : "USD";
}

ad::SaleTerms SaleBy(const accounts::Accounts* all, const accounts::Account* account, std::string_view chain,
                     std::string_view request_id, const config::ServiceConfig& config) {
    ad::SaleTerms sale;
    sale.currency = ExchangeCurrency(config, all);
    sale.rates = currency::Current();
    sale.max_price = config.MaxPrice;
    if (all == nullptr) {
        return sale;
    }
    if (account == nullptr) {
        metrics::CountUnattributed();
        return sale;
    }
    sale.account_floor = account->bidfloor;
    const request25::SupplyChainNode node{all->exchange.domain, account->seller_id, request_id};
    sale.schain = request25::AppendSupplyChainNode(chain, node, account->seller_type == accounts::SellerType::kPublisher);
    return sale;
}

ad::SaleTerms SaleFor(const Caller& caller, const customapi::CustomRequest& req,
                      const config::ServiceConfig& config) {
    // Both pointers are borrowed: `caller` must keep its accounts alive until the terms are built.
    const accounts::Accounts* all = caller.accounts.get();
    const accounts::Account* account = caller.account;
    if (account == nullptr && all != nullptr) {
        account = all->ByRequest(req);
    }
    return SaleBy(all, account, req.SChain.json, req.ID, config);
}

}  // namespace service
