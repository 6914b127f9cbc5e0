/*
 * Exercises the loader from both sides: a file that uses nearly the whole format must load and
 * answer lookups, and a table of broken files must each be refused with an exact message. File
 * joins the string pieces below into a complete document, so a case spells out only the part it
 * changes. The wording of the errors is under test too, so a changed message in the loader needs
 * the same change in the table.
 */
#include "ssp/accounts/load.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

// A file with every member used once, and the pieces the table below breaks.
const std::string kExchange = R"("exchange":{"domain":"ssp.example","contact_email":"ads@ssp.example","currency":"EUR"})";
// The first entry fills every optional member and the second has only the two required ones. Ids 7
// and 9 are the ones that accounts in these tests can refer to.
const std::string kDsps =
    R"("dsps":[{"id":7,"ver":"2.6","ping_url":"https://dsp.example/bid","at":1,"cur":["USD","EUR"],"gzip":1,)"
    R"("seconBidBuffer":0.01,"source":{"tid":"t","ts":5,"ds":"d"}},{"id":9,"ping_url":"http://b.example/"}])";
// The digest is that of "test", written in upper case on purpose so that the lookup below proves
// the conversion to lower case.
const std::string kPublisher =
    R"({"seller_id":"pub-1","name":"News Co","domain":"news.example","seller_type":"PUBLISHER",)"
    R"("is_confidential":0,"publisher_ids":["p1","p2"],"dsps":[7,9],)"
    R"("keys":["9F86D081884C7D659A2FEAA0C55AD015A3BF4F1B2B0B822CD15D6C15B0F00A08"],)"
    R"("bidfloor":0.5,"tmax":300,"origins":["https://news.example"]})";
// The smallest valid account: being confidential, it needs neither name nor domain.
const std::string kReseller = R"({"seller_id":"res-2","seller_type":"INTERMEDIARY","is_confidential":1})";

// The dsps argument replaces the whole member, key included, which is why callers pass text such
// as "dsps":[] and not just a list.
std::string File(const std::string& accounts, const std::string& dsps = kDsps) {
    return "{" + kExchange + "," + dsps + ",\"accounts\":[" + accounts + "]}";
}

TEST(LoadAccounts, ReadsEveryMemberAndIndexesThem) {
    auto r = accounts::LoadAccounts(File(kPublisher + "," + kReseller));
    // Asserted and not just expected, because a refused file has null accounts and the next line
    // dereferences them.
    ASSERT_EQ(r.error, "");
    const accounts::Accounts& all = *r.accounts;
    EXPECT_EQ(all.exchange.domain, "ssp.example");
    EXPECT_EQ(all.exchange.currency, "EUR");
    ASSERT_EQ(all.dsps.size(), 2u);
    const customapi::Dsp& d = all.dsps[0];
    EXPECT_EQ(d.ID, 7);
    EXPECT_EQ(d.Ver, "2.6");
    EXPECT_EQ(d.AT, 1);
    EXPECT_EQ(d.Cur, (std::vector<std::string>{"USD", "EUR"}));
    EXPECT_EQ(d.Gzip, 1);
    EXPECT_DOUBLE_EQ(d.SeconBidBuffer, 0.01);
    ASSERT_TRUE(d.Source);
    EXPECT_EQ(d.Source->TS, 5);
    // The second DSP has no "gzip", so the field must stay unset.
    EXPECT_FALSE(all.dsps[1].Gzip);

    ASSERT_EQ(all.accounts.size(), 2u);
    const accounts::Account& a = all.accounts[0];
    EXPECT_EQ(a.seller_type, accounts::SellerType::kPublisher);
    EXPECT_EQ(a.dsps, (std::vector<std::int64_t>{7, 9}));
    EXPECT_EQ(a.bidfloor, 0.5);
    EXPECT_EQ(a.tmax, 300);
    // Digests are kept in lower case, whatever case the file wrote.
    EXPECT_EQ(all.ByKeyDigest("9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"), &a);
    EXPECT_EQ(all.ByPublisherId("p2"), &a);
    // Neither an unknown id nor an empty one may fall back to some account.
    EXPECT_EQ(all.ByPublisherId("p3"), nullptr);
    EXPECT_EQ(all.ByPublisherId(""), nullptr);
    // Compares addresses: the lookup must return the element inside all.dsps, not a copy.
    EXPECT_EQ(all.DspById(9), &all.dsps[1]);
    EXPECT_TRUE(all.KeysRequired());
    EXPECT_TRUE(all.accounts[1].is_confidential);
}

// The reseller has no "keys", so no request would need one; the first test shows the opposite,
// where one account of two having a digest is enough.
TEST(LoadAccounts, KeysAreRequiredOnlyWhenSomeAccountHasThem) {
    auto r = accounts::LoadAccounts(File(kReseller, R"("dsps":[])"));
    ASSERT_EQ(r.error, "");
    EXPECT_FALSE(r.accounts->KeysRequired());
    EXPECT_EQ(r.accounts->exchange.currency, "EUR");
    // The least a file can hold: an exchange with a domain and an empty list of accounts. It also
    // shows the currency used when none is given.
    auto bare = accounts::LoadAccounts(R"({"exchange":{"domain":"x.example"},"accounts":[]})");
    ASSERT_EQ(bare.error, "");
    EXPECT_EQ(bare.accounts->exchange.currency, "USD");
}

// Runs the example through the real loader, so a rule made stricter without updating the example
// fails here. It must keep three accounts, one of them owning publisher id "net-8".
TEST(LoadAccounts, TheShippedExampleLoads) {
    auto r = accounts::LoadAccountsFile(ORVANE_ACCOUNTS_EXAMPLE);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.accounts->accounts.size(), 3u);
    EXPECT_NE(r.accounts->ByPublisherId("net-8"), nullptr);
}

struct Refusal {
    std::string text;
    std::string error;
    // GoogleTest finds this by argument-dependent lookup and prints the expected error as the
    // parameter's value, which is how a failing row can be told from the others.
    friend void PrintTo(const Refusal& r, std::ostream* os) { *os << r.error; }
};

class LoadAccountsRefuses : public testing::TestWithParam<Refusal> {};

// The null check matters as much as the text: a refusal must not hand out accounts along with its
// error.
TEST_P(LoadAccountsRefuses, NamingTheMember) {
    auto r = accounts::LoadAccounts(GetParam().text);
    EXPECT_EQ(r.accounts, nullptr);
    EXPECT_EQ(r.error, GetParam().error);
}

// All five characters are valid hexadecimal digits, so it is the length alone that gets this
// refused.
const std::string kFiveDigits = R"({"seller_id":"s","seller_type":"INTERMEDIARY","is_confidential":1,"keys":["abcde"]})";

// Several rows depend on the order of checks. Listing kPublisher twice also repeats its publisher
// ids and digest, but seller_id is compared first and so is the one named. The row with
// is_confidential 2 has no name either, yet the flag is refused before the name is looked at. The
// row with "dsps":[8] works because kDsps holds only 7 and 9, while "dsps":["7"] fails on its type
// before any lookup.
INSTANTIATE_TEST_SUITE_P(
    Table, LoadAccountsRefuses,
    testing::Values(
        Refusal{"", "not JSON: incomplete JSON"},
        Refusal{"[]", "the file: must be an object"},
        Refusal{R"({"accounts":[]})", "exchange: missing"},
        Refusal{R"({"exchange":{"domain":"x"},"acounts":[]})", "acounts: unknown member"},
        Refusal{R"({"exchange":{"domain":"x","currency":"usd"},"accounts":[]})",
                "exchange.currency: must be a three-letter ISO 4217 code such as \"USD\""},
        Refusal{R"({"exchange":{"domain":"x","identifiers":{}},"accounts":[]})",
                "exchange.identifiers: must be a list"},
        Refusal{R"({"exchange":{"domain":"x","identifiers":[{"name":"TAG-ID"}]},"accounts":[]})",
                "exchange.identifiers[0].value: missing"},
        Refusal{R"({"exchange":{"domain":"x","identifiers":[{"name":"TAG-ID","value":"v","id":1}]},"accounts":[]})",
                "exchange.identifiers[0].id: unknown member"},
        Refusal{R"({"exchange":{"domain":"x","identifiers":[{"name":"","value":"v"}]},"accounts":[]})",
                "exchange.identifiers[0]: name and value must not be empty"},
        Refusal{File(R"({"seller_id":"s","seller_type":"INTERMEDIARY","is_confidential":1,"floor":1})"),
                "accounts[0].floor: unknown member"},
        Refusal{File(R"({"seller_id":"s","seller_type":"RESELLER","is_confidential":1})"),
                "accounts[0].seller_type: must be PUBLISHER, INTERMEDIARY or BOTH"},
        Refusal{File(R"({"seller_id":"s","seller_type":"BOTH","is_confidential":2})"),
                "accounts[0].is_confidential: must be 0 or 1"},
        Refusal{File(R"({"seller_id":"s","seller_type":"PUBLISHER","name":"N"})"),
                "accounts[0].domain: missing (required for a PUBLISHER or BOTH unless is_confidential is 1)"},
        Refusal{File(R"({"seller_id":"s","seller_type":"INTERMEDIARY"})"),
                "accounts[0].name: missing (required unless is_confidential is 1)"},
        Refusal{File(R"({"seller_id":1,"seller_type":"INTERMEDIARY"})"), "accounts[0].seller_id: must be a string"},
        Refusal{File(kFiveDigits),
                "accounts[0].keys[0]: must be the SHA-256 digest of a key, 64 hexadecimal digits (sha256sum)"},
        Refusal{File(R"({"seller_id":"s","seller_type":"INTERMEDIARY","is_confidential":1,"dsps":[8]})"),
                "accounts[0].dsps: no entry in \"dsps\" has the id 8"},
        Refusal{File(R"({"seller_id":"s","seller_type":"INTERMEDIARY","is_confidential":1,"dsps":["7"]})"),
                "accounts[0].dsps[0]: must be an integer"},
        Refusal{File(kPublisher + "," + kPublisher), "accounts[1].seller_id: \"pub-1\" is used twice"},
        Refusal{File(kReseller + R"(,{"seller_id":"o","seller_type":"BOTH","is_confidential":1,)"
                                 R"("publisher_ids":["x","x"]})"),
                "accounts[1].publisher_ids: publisher id \"x\" belongs to two accounts"},
        Refusal{File(kReseller, R"("dsps":[{"id":1,"ping_url":"http://a/"},{"id":1,"ping_url":"http://b/"}])"),
                "dsps[1].id: DSP id 1 is used twice"},
        Refusal{File(kReseller, R"("dsps":[{"id":1,"ping_url":""}])"), "dsps[0].ping_url: must not be empty"},
        Refusal{File(kReseller, R"("dsps":[{"id":1,"ping_url":"http://a/","Gzip":1}])"),
                "dsps[0].Gzip: unknown member"},
        Refusal{File(R"({"seller_id":"s","seller_type":"INTERMEDIARY","is_confidential":1,"bidfloor":-1})"),
                "accounts[0].bidfloor: must not be negative"},
        Refusal{File(R"({"seller_id":"s","seller_type":"INTERMEDIARY","is_confidential":1,"tmax":0})"),
                "accounts[0].tmax: must be a positive number of milliseconds"}));

}  // namespace
