/*
 * Checks how ${...} macros in notice templates are replaced from a bid, and how the price becomes
 * text and then encrypted hex. One fixed bid and one pair of keys feed the cases. The expected
 * ciphertext is computed with the blowfishClient functions instead of being written out, so the
 * tests pin down which key and which price text are used, not the cipher itself. The last test
 * changes the process-wide configuration and puts an empty one back.
 */
#include "ssp/ad/macros.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "ssp/ad/price_text.h"
#include "ssp/blowfishClient/blowfish.h"

namespace ad {
namespace {

// Two different keys, so that mixing up the AUCTION_ and OPENRTB_ families changes the ciphertext
// and fails a test.
const PriceKeys kKeys{"auction-key13", "openrtb-key13"};

// Every text field holds a different value, so a macro filled from the wrong field cannot pass by
// chance.
customapi::CustomResponse Bid(double price = 1.5) {
    customapi::CustomResponse b;
    b.ID = "resp-1";
    b.BidID = "bidid-1";
    b.Imp = "imp-1";
    b.Price = price;
    b.Seat = "seat-1";
    b.AdID = "ad-1";
    b.Currency = "USD";
    return b;
}

std::string Encrypted(const std::string& price, const std::string& key) {
    return blowfishClient::ToHex(blowfishClient::BlowfishEncrypt(price, key));
}

TEST(PriceText, RoundsTheStoredValueHalfToEven) {
    // A tie is judged on the binary value, not on the decimal as written: 0.125 and 0.375 are
    // exact ties and go to the even digit (0.12 and 0.38), while 2.675 and 1.005 are stored
    // slightly below the tie and go down.
    const std::vector<std::pair<double, std::string>> cases = {
        {1.5, "1.50"},
        {12, "12.00"},
        {0.125, "0.12"},
        {0.375, "0.38"},
        {2.675, "2.67"},
        {1.005, "1.00"},
        {-1.5, "-1.50"},
        {0, "0.00"},
        {0.001, "0.00"},
        {12345.67, "12345.67"},
        {1e21, "1000000000000000000000.00"},
        {0.995, "0.99"},
        {0.9951, "1.00"},
    };
    for (const auto& [price, text] : cases) {
        EXPECT_EQ(PriceText(price), text) << price;
    }
}

TEST(ReplaceMacros, FillsEachMacroFromTheBid) {
    struct Case {
        std::string tmpl;
        std::string want;
    };
    // The call passes no loss reason; both loss macros are expected to give 102 then.
    const std::vector<Case> cases = {
        {"", ""},
        {"https://dsp.example/win", "https://dsp.example/win"},
        {"${AUCTION_ID}|${OPENRTB_ID}", "resp-1|resp-1"},
        {"${AUCTION_BID_ID}|${OPENRTB_BID_ID}", "bidid-1|bidid-1"},
        {"${AUCTION_IMP_ID}|${OPENRTB_ITEM_ID}", "imp-1|imp-1"},
        {"${AUCTION_PRICE}|${OPENRTB_PRICE}", "1.50|1.50"},
        {"${AUCTION_SEAT_ID}|${OPENRTB_SEAT_ID}", "seat-1|seat-1"},
        {"${AUCTION_AD_ID}|${OPENRTB_MEDIA_ID}", "ad-1|ad-1"},
        {"${AUCTION_CURRENCY}|${OPENRTB_CURRENCY}", "USD|USD"},
        {"${AUCTION_LOSS}|${OPENRTB_LOSS}", "102|102"},
        {"${AUCTION_ID}${AUCTION_ID}x${AUCTION_ID}", "resp-1resp-1xresp-1"},
        // Look-alikes and unknown macros stay.
        {"${OPENRTB_IMP_ID}|${OPENRTB_AD_ID}|${AUCTION_MBR}",
         "${OPENRTB_IMP_ID}|${OPENRTB_AD_ID}|${AUCTION_MBR}"},
        {"$AUCTION_ID|{AUCTION_ID}|${auction_id}", "$AUCTION_ID|{AUCTION_ID}|${auction_id}"},
        // Values go in unescaped.
        {"https://d.example/w?id=${AUCTION_ID}&p=${AUCTION_PRICE}&l=${AUCTION_LOSS}",
         "https://d.example/w?id=resp-1&p=1.50&l=102"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(replaceMacros(c.tmpl, Bid(), kKeys), c.want) << c.tmpl;
    }
}

TEST(ReplaceMacros, EncryptedPriceUnderEachFamilysOwnKey) {
    const auto bid = Bid(1.5);
    const std::string a = Encrypted("1.50", kKeys.auction);
    const std::string o = Encrypted("1.50", kKeys.openrtb);
    // The four characters of "1.50" are padded to one 8-byte Blowfish block, and each byte becomes
    // two hex digits: 16 in all.
    ASSERT_EQ(a.size(), 16u);
    EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{16}")));
    EXPECT_NE(a, o);
    struct Case {
        std::string tmpl;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"${AUCTION_PRICE:BF}", a},
        {"${OPENRTB_PRICE:BF}", o},
        // The encrypted form wins; its family's plain form then stays literally.
        {"${AUCTION_PRICE:BF}&p=${AUCTION_PRICE}", a + "&p=${AUCTION_PRICE}"},
        {"${AUCTION_PRICE}&e=${AUCTION_PRICE:BF}", "${AUCTION_PRICE}&e=" + a},
        // Families decide independently.
        {"${AUCTION_PRICE:BF}|${OPENRTB_PRICE:BF}", a + "|" + o},
        {"${AUCTION_PRICE}|${OPENRTB_PRICE:BF}", "1.50|" + o},
        {"${AUCTION_PRICE:BF}|${OPENRTB_PRICE}", a + "|1.50"},
        {"${AUCTION_PRICE:BF}${AUCTION_PRICE:BF}", a + a},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(replaceMacros(c.tmpl, bid, kKeys), c.want) << c.tmpl;
    }
    // A price text of eight characters fills a block and gains a whole padding block.
    EXPECT_EQ(replaceMacros("${AUCTION_PRICE:BF}", Bid(12345.67), kKeys).size(), 32u);
    // The same price and key must give the same text each time; the expectations computed above
    // rely on it.
    EXPECT_EQ(replaceMacros("${AUCTION_PRICE:BF}", Bid(1.5), kKeys),
              replaceMacros("${AUCTION_PRICE:BF}", bid, kKeys));
}

TEST(ReplaceMacros, LaterStepsSeeWhatEarlierStepsInserted) {
    auto bid = Bid();
    bid.Imp = "x${AUCTION_SEAT_ID}y";
    // The impression id goes in before the seat id, so the seat macro it brings along is still
    // replaced by the later step.
    EXPECT_EQ(replaceMacros("${AUCTION_IMP_ID}", bid, kKeys), "xseat-1y");
    // Inserted text is never scanned by its own step again.
    bid.ID = "${AUCTION_ID}";
    EXPECT_EQ(replaceMacros("${AUCTION_ID}", bid, kKeys), "${AUCTION_ID}");
    // An inserted encrypted-price macro makes its step encrypt.
    bid.ID = "${AUCTION_PRICE:BF}";
    // The inserted macro also switches its family to the encrypted form, so the plain price macro
    // of the template stays literal.
    EXPECT_EQ(replaceMacros("${AUCTION_ID}/${AUCTION_PRICE}", bid, kKeys),
              Encrypted("1.50", kKeys.auction) + "/${AUCTION_PRICE}");
}

TEST(ReplaceMacros, ProcessWideKeysAreUsedByDefault) {
    config::ServiceConfig c;
    c.AuctionPriceKey = kKeys.auction;
    c.OpenrtbPriceKey = kKeys.openrtb;
    config::SetCurrent(c);
    // Without a keys argument the keys come from the current service configuration, so SetCurrent
    // has to run first.
    EXPECT_EQ(replaceMacros("${OPENRTB_PRICE:BF}", Bid()), Encrypted("1.50", kKeys.openrtb));
    config::SetCurrent(config::ServiceConfig{});
}

}  // namespace
}  // namespace ad
