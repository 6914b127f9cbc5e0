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

ad::SaleTerms SaleFor(const Caller& caller, const customapi::CustomRequest& req,
                      const config::ServiceConfig& config) {
    ad::SaleTerms sale;
    const accounts::Accounts* all = caller.accounts.get();
    sale.currency = ExchangeCurrency(config, all);
    sale.rates = currency::Current();
    if (all == nullptr) {
        return sale;
    }
    const accounts::Account* account = caller.account != nullptr ? caller.account : all->ByRequest(req);
    if (account == nullptr) {
        metrics::CountUnattributed();
        return sale;
    }
    sale.account_floor = account->bidfloor;
    const request25::SupplyChainNode node{all->exchange.domain, account->seller_id, req.ID};
    sale.schain = request25::AppendSupplyChainNode(req.SChain.json, node,
                                                   account->seller_type == accounts::SellerType::kPublisher);
    return sale;
}

}  // namespace service
