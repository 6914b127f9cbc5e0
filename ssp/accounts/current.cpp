/*
 * Forwards both calls to config::Published<Accounts>, so what Publish stores is what Current later
 * hands out.
 */
#include "ssp/accounts/current.h"

#include "ssp/config/published.h"

namespace accounts {

void Publish(std::shared_ptr<const Accounts> snapshot) { config::Published<Accounts>::Publish(std::move(snapshot)); }

const std::shared_ptr<const Accounts>& Current() { return config::Published<Accounts>::Current(); }

}  // namespace accounts
