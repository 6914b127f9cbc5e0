#include "ssp/currency/current.h"

#include "ssp/config/published.h"

namespace currency {

void Publish(std::shared_ptr<const Rates> snapshot) { config::Published<Rates>::Publish(std::move(snapshot)); }

std::shared_ptr<const Rates> Current() {
    const std::shared_ptr<const Rates>& rates = config::Published<Rates>::Current();
    // Without a rates file: NoRates(), as a snapshot that owns nothing.
    return rates ? rates : std::shared_ptr<const Rates>(std::shared_ptr<void>(), &NoRates());
}

}  // namespace currency
