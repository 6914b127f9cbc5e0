/*
 * Reads exchange rates from JSON text and answers what one currency is worth in another. LoadRates
 * checks the text and fills a two-level map; Rate then looks a pair up through Direct and, failing
 * that, joins two Direct lookups at a third currency. Loading is all or nothing: the first bad
 * entry ends it with an error and no rates, so a loaded map holds positive, finite numbers.
 */
#include "ssp/currency/rates.h"

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>
#include <cmath>

namespace currency {

namespace json = boost::json;

bool IsCurrencyCode(std::string_view code) {
    if (code.size() != 3) {
        return false;
    }
    for (const char c : code) {
        if (c < 'A' || c > 'Z') {
            return false;
        }
    }
    return true;
}

std::optional<double> Rates::Direct(std::string_view from, std::string_view to) const {
    if (from == to) {
        return 1.0;
    }
    // A rate given in this direction wins over the inverse of the opposite one, should the file
    // hold both.
    if (const auto f = conversions.find(from); f != conversions.end()) {
        if (const auto t = f->second.find(to); t != f->second.end()) {
            return t->second;
        }
    }
    if (const auto f = conversions.find(to); f != conversions.end()) {
        if (const auto t = f->second.find(from); t != f->second.end()) {
            // With USD to EUR at 0.8, EUR to USD is 1 / 0.8 = 1.25. LoadRates refuses zero, so
            // loaded rates can be divided by.
            return 1.0 / t->second;
        }
    }
    return std::nullopt;
}

std::optional<double> Rates::Rate(std::string_view from, std::string_view to) const {
    if (const auto direct = Direct(from, to)) {
        return direct;
    }
    // One step through a third currency: every code the file names is a candidate,
    // in the file's order, so the same pair always crosses the same way.
    auto through = [&](std::string_view via) -> std::optional<double> {
        const auto a = Direct(from, via);
        const auto b = a ? Direct(via, to) : std::nullopt;
        if (!b) {
            return std::nullopt;
        }
        return *a * *b;
    };
    // Both maps are sorted by code, so bases are tried alphabetically, each before its own quotes.
    // With USD giving EUR 0.8 and GBP 0.5, GBP to EUR goes through USD as 2 * 0.8 = 1.6. A
    // candidate equal to either side finds nothing new, since one of its steps is the direct
    // lookup that has just failed.
    for (const auto& [base, quotes] : conversions) {
        if (const auto r = through(base)) {
            return r;
        }
        for (const auto& [quote, rate] : quotes) {
            if (const auto r = through(quote)) {
                return r;
            }
        }
    }
    return std::nullopt;
}

const Rates& NoRates() {
    // Built once on first use and alive until the program ends, so a pointer to it needs no owner.
    static const Rates none;
    return none;
}

LoadResult LoadRates(std::string_view text) {
    LoadResult out;
    boost::system::error_code ec;
    const json::value doc = json::parse(text, ec);
    if (ec) {
        out.error = "not JSON: " + ec.message();
        return out;
    }
    if (!doc.is_object()) {
        out.error = "not a JSON object";
        return out;
    }
    auto rates = std::make_shared<Rates>();
    const json::object& top = doc.get_object();
    if (const json::value* as_of = top.if_contains("dataAsOf")) {
        if (!as_of->is_string()) {
            out.error = "dataAsOf: not a text";
            return out;
        }
        rates->data_as_of = std::string(as_of->get_string());
    }
    const json::value* conversions = top.if_contains("conversions");
    if (conversions == nullptr || !conversions->is_object()) {
        out.error = "conversions: missing or not an object";
        return out;
    }
    for (const auto& [base, quotes] : conversions->get_object()) {
        const std::string where = "conversions." + std::string(base);
        if (!IsCurrencyCode(base)) {
            out.error = where + ": not a three-letter upper-case currency code";
            return out;
        }
        if (!quotes.is_object()) {
            out.error = where + ": not an object";
            return out;
        }
        auto& row = rates->conversions[std::string(base)];
        for (const auto& [quote, rate] : quotes.get_object()) {
            const std::string at = where + "." + std::string(quote);
            if (!IsCurrencyCode(quote)) {
                out.error = at + ": not a three-letter upper-case currency code";
                return out;
            }
            if (!rate.is_number()) {
                out.error = at + ": not a number";
                return out;
            }
            // Whole numbers such as 1 arrive as JSON integers and are converted here too.
            const double r = rate.to_number<double>();
            if (!std::isfinite(r) || r <= 0) {
                out.error = at + ": not a positive rate";
                return out;
            }
            row[std::string(quote)] = r;
        }
    }
    out.rates = std::move(rates);
    return out;
}

}  // namespace currency
