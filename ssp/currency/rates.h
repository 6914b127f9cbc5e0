#pragma once
// Exchange rates between currencies, read from the rates file publishers' tools
// already share:
//   {"dataAsOf": "2024-03-05", "conversions": {"USD": {"EUR": 0.92, "GBP": 0.79}, ...}}
// where conversions[A][B] is what one A buys in B. A pair the file gives in one
// direction serves both, and a pair it does not give is crossed through one
// currency both sides have a rate with.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace currency {

class Rates {
  public:
    /// Units of `to` that one `from` buys: 1 for the same code, else the file's
    /// rate, its inverse, or a cross through one third currency. Empty when none.
    std::optional<double> Rate(std::string_view from, std::string_view to) const;

    /// `amount` of `from` in `to`; empty when Rate has none.
    std::optional<double> Convert(double amount, std::string_view from, std::string_view to) const {
        const auto rate = Rate(from, to);
        if (!rate) {
            return std::nullopt;
        }
        return amount * *rate;
    }

    std::string data_as_of;  // "dataAsOf" as written, empty when absent
    /// conversions[A][B]: one A in B, as the file gives them.
    std::map<std::string, std::map<std::string, double, std::less<>>, std::less<>> conversions;

  private:
    std::optional<double> Direct(std::string_view from, std::string_view to) const;
};

/// Only the same currency converts: what the exchange has without a rates file.
const Rates& NoRates();

struct LoadResult {
    std::shared_ptr<const Rates> rates;  // null when the text was refused
    std::string error;                   // why, naming the member
};

/// Reads and checks a rates file: an object with "conversions" (an object of
/// objects of positive numbers, keyed by three-letter upper-case codes) and an
/// optional "dataAsOf" text. Other members are skipped: the shared files carry
/// more than rates.
LoadResult LoadRates(std::string_view text);

/// True for three upper-case ASCII letters, the form of an ISO 4217 code.
bool IsCurrencyCode(std::string_view code);

}  // namespace currency
