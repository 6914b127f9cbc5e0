/*
 * Loads small accounts files through LoadAccounts and checks two uses of the result: the text that
 * SellersJson writes, and the account that ByRequest picks for a bid request.
 */
#include "ssp/accounts/sellers_json.h"

#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "ssp/accounts/load.h"

namespace {

// Each account covers one case: 1001 has a character that gets escaped, 2002 is confidential yet
// has a name, 3003 lists its members in another order, and 4004 is an intermediary without a
// domain.
const std::string_view kFile = R"({
  "exchange": {"domain": "ssp.example", "contact_email": "ads@ssp.example",
               "identifiers": [{"name": "TAG-ID", "value": "28cb65e5bbc0bd5f"}]},
  "accounts": [
    {"seller_id": "1001", "name": "News & Co", "domain": "news.example", "seller_type": "PUBLISHER", "is_confidential": 0},
    {"seller_id": "2002", "name": "Quiet Reseller", "seller_type": "INTERMEDIARY", "is_confidential": 1},
    {"seller_id": "3003", "name": "Network", "seller_type": "BOTH", "is_confidential": 0, "domain": "net.example"},
    {"seller_id": "4004", "name": "Broker", "seller_type": "INTERMEDIARY", "is_confidential": 0}
  ]})";

TEST(SellersJson, EveryAccountWithTheFieldsItMayShow) {
    const auto loaded = accounts::LoadAccounts(kFile);
    ASSERT_TRUE(loaded.accounts) << loaded.error;
    EXPECT_EQ(accounts::SellersJson(*loaded.accounts),
              R"({"contact_email":"ads@ssp.example","version":"1.0",)"
              R"("identifiers":[{"name":"TAG-ID","value":"28cb65e5bbc0bd5f"}],"sellers":[)"
              R"({"seller_id":"1001","is_confidential":0,"seller_type":"PUBLISHER","name":"News \u0026 Co","domain":"news.example"},)"
              R"({"seller_id":"2002","is_confidential":1,"seller_type":"INTERMEDIARY"},)"
              R"({"seller_id":"3003","is_confidential":0,"seller_type":"BOTH","name":"Network","domain":"net.example"},)"
              R"({"seller_id":"4004","is_confidential":0,"seller_type":"INTERMEDIARY","name":"Broker"}]})");
}

// Empty lists differ by member: "identifiers" is left out, while "sellers" is still written as [].
TEST(SellersJson, WithoutIdentifiersOrContactNeitherIsWritten) {
    const auto loaded = accounts::LoadAccounts(R"({"exchange":{"domain":"x.example"},"accounts":[]})");
    ASSERT_TRUE(loaded.accounts) << loaded.error;
    EXPECT_EQ(accounts::SellersJson(*loaded.accounts), R"({"version":"1.0","sellers":[]})");
}

// Two accounts with one publisher id each are enough to tell which part of the request decided.
TEST(ByRequest, SitePublisherInventoryFirstThenSiteThenApp) {
    const auto loaded = accounts::LoadAccounts(R"({"exchange":{"domain":"x.example"},"accounts":[
      {"seller_id":"a","seller_type":"INTERMEDIARY","is_confidential":1,"publisher_ids":["pa"]},
      {"seller_id":"b","seller_type":"INTERMEDIARY","is_confidential":1,"publisher_ids":["pb"]}]})");
    ASSERT_TRUE(loaded.accounts) << loaded.error;
    // Builds a site request; an empty argument leaves that publisher unset instead of giving it an
    // empty ID.
    auto site = [](std::string inventory, std::string own) {
        customapi::CustomRequest req;
        req.Site.emplace();
        if (!inventory.empty()) {
            req.Site->Inventory.emplace();
            req.Site->Inventory->Publisher.emplace().ID = inventory;
        }
        if (!own.empty()) {
            req.Site->Publisher.emplace().ID = own;
        }
        return req;
    };
    const accounts::Accounts& all = *loaded.accounts;
    // Both ids are known here, so the result shows that the inventory's publisher wins over the
    // site's own.
    EXPECT_EQ(all.ByRequest(site("pa", "pb"))->seller_id, "a");
    // An inventory publisher that no account owns does not end the search; the site's publisher is
    // tried next.
    EXPECT_EQ(all.ByRequest(site("unknown", "pb"))->seller_id, "b");
    // A site without any publisher gives null, as does the request at the end with neither site
    // nor app.
    EXPECT_EQ(all.ByRequest(site("", "")), nullptr);
    customapi::CustomRequest app;
    app.App.emplace();
    app.App->Publisher.emplace().ID = "pb";
    EXPECT_EQ(all.ByRequest(app)->seller_id, "b");
    EXPECT_EQ(all.ByRequest(customapi::CustomRequest{}), nullptr);
}

}  // namespace
