/*
 * Exercises loading, lookup and publication of rates against one small sample file. Tables pair
 * inputs with the expected result or a fragment of the error text. The Rates test works on an
 * object of its own, while the Current test changes the process-wide snapshot through Publish and
 * sets it back to none at its end.
 */
#include "ssp/currency/rates.h"

#include <gtest/gtest.h>

#include "ssp/currency/current.h"

namespace currency {
namespace {

// LoadRates has no use for generatedAt, so the sample also shows that other members are skipped.
constexpr std::string_view kFile = R"({"dataAsOf":"2024-03-05","generatedAt":"x",
  "conversions":{"USD":{"EUR":0.8,"GBP":0.5},"EUR":{"CHF":1.25}}})";

TEST(LoadRates, ReadsTheSharedFormat) {
    const LoadResult r = LoadRates(kFile);
    ASSERT_TRUE(r.rates) << r.error;
    EXPECT_EQ(r.rates->data_as_of, "2024-03-05");
    // 0.5 has an exact binary form, which lets this compare without a tolerance.
    EXPECT_EQ(r.rates->conversions.at("USD").at("GBP"), 0.5);
}

TEST(LoadRates, RefusesWhatIsNotARate) {
    struct Case {
        std::string_view text;
        std::string_view error;
    };
    const Case cases[] = {
        {"", "not JSON"},
        {"[]", "not a JSON object"},
        {R"({"dataAsOf":"x"})", "conversions: missing"},
        {R"({"conversions":{"usd":{"EUR":1}}})", "conversions.usd: not a three-letter"},
        {R"({"conversions":{"USD":{"EURO":1}}})", "conversions.USD.EURO: not a three-letter"},
        {R"({"conversions":{"USD":{"EUR":"0.9"}}})", "conversions.USD.EUR: not a number"},
        {R"({"conversions":{"USD":{"EUR":0}}})", "conversions.USD.EUR: not a positive rate"},
        {R"({"conversions":{"USD":{"EUR":-1}}})", "conversions.USD.EUR: not a positive rate"},
        {R"({"conversions":{"USD":[]}})", "conversions.USD: not an object"},
        {R"({"dataAsOf":5,"conversions":{}})", "dataAsOf: not a text"},
    };
    for (const Case& c : cases) {
        const LoadResult r = LoadRates(c.text);
        EXPECT_FALSE(r.rates) << c.text;
        // Matching a fragment leaves out the JSON parser's own wording, which follows the "not
        // JSON" prefix.
        EXPECT_NE(r.error.find(c.error), std::string::npos) << c.text << " -> " << r.error;
    }
}

TEST(Rates, DirectInverseAndCrossRates) {
    const auto rates = LoadRates(kFile).rates;
    ASSERT_TRUE(rates);
    struct Case {
        std::string_view from, to;
        std::optional<double> want;
    };
    const Case cases[] = {
        {"USD", "USD", 1.0},  {"JPY", "JPY", 1.0},  // the same code needs no rate
        {"USD", "EUR", 0.8},  {"EUR", "USD", 1.25},  // given, and its inverse
        {"GBP", "EUR", 1.6},                         // GBP -> USD -> EUR
        {"USD", "CHF", 1.0},                         // USD -> EUR -> CHF
        {"CHF", "USD", 1.0},                         // both steps inverted
        {"GBP", "CHF", std::nullopt},                // two steps: not derived
        {"USD", "JPY", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = rates->Rate(c.from, c.to);
        // A mismatch has to stop the test here, since *got below needs a value whenever one is
        // wanted.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.from << "->" << c.to;
        if (c.want) {
            // Inverses and products are rounded, as in CHF to USD, (1 / 1.25) * (1 / 0.8) = 1, so
            // a small tolerance is allowed.
            EXPECT_NEAR(*got, *c.want, 1e-12) << c.from << "->" << c.to;
        }
    }
    // 2 EUR at the inverse rate 1 / 0.8 = 1.25 make 2.5 USD.
    EXPECT_NEAR(*rates->Convert(2.0, "EUR", "USD"), 2.5, 1e-12);
    EXPECT_FALSE(NoRates().Convert(1.0, "EUR", "USD"));
    EXPECT_EQ(*NoRates().Convert(1.5, "USD", "USD"), 1.5);
}

TEST(Current, WithoutAFileOnlyTheSameCurrencyConverts) {
    // Published rates outlive a test, so the starting state is set here rather than assumed.
    Publish(nullptr);
    EXPECT_FALSE(Current()->Rate("EUR", "USD"));
    Publish(LoadRates(kFile).rates);
    EXPECT_NEAR(*Current()->Rate("EUR", "USD"), 1.25, 1e-12);
    Publish(nullptr);
    EXPECT_FALSE(Current()->Rate("EUR", "USD"));
}

TEST(IsCurrencyCode, ThreeUpperCaseLetters) {
    EXPECT_TRUE(IsCurrencyCode("USD"));
    EXPECT_FALSE(IsCurrencyCode("usd"));
    EXPECT_FALSE(IsCurrencyCode("US"));
    EXPECT_FALSE(IsCurrencyCode("US1"));
}

}  // namespace
}  // namespace currency
