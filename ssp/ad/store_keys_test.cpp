/*
 * Checks the store keys from both ends: what DocumentKey and OverlayKey build for given ads, and
 * what the two route checks accept. The first test compares built keys with fixed digests, then
 * varies the inputs to see which ones change the key. The second passes built keys for awkward ads
 * to both checks, and the third runs a table of hand-made texts through them.
 */
#include "ssp/ad/store_keys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ssp/ad/run_values.h"

namespace ad {
namespace {

constexpr const char* kRequestId = "0f8fad5b-d9cb-469f-a165-70867728950e";
// Both constants carry the digest of one ad, bidder 42 with imp-1, ad7 and c9, so they differ in
// their prefix alone.
const std::string kDoc = std::string("orvane:vast:doc:") + kRequestId + ":00ad1f0aae17e2801ed4326953e52a38";
const std::string kOverlay =
    std::string("orvane:vast:overlay:") + kRequestId + ":00ad1f0aae17e2801ed4326953e52a38";

customapi::CustomResponse Ad(std::int64_t bidder, std::string imp, std::string adid, std::string cid,
                             std::string id = "resp-1") {
    customapi::CustomResponse w;
    w.Bidderid = bidder;
    w.Imp = std::move(imp);
    w.AdID = std::move(adid);
    w.CID = std::move(cid);
    w.ID = std::move(id);
    return w;
}

// The hashed text is the bidder id and a semicolon, then each text after its length: imp-1 has
// five characters and goes in as 5:imp-1, followed by 3:ad7 and 2:c9. The key keeps the first 32
// of the 64 hex digits.
TEST(StoreKeys, MadeFromTheRunsRequestIdAndADigestOfTheAd) {
    // Digests worked out with another SHA-256: of "42;5:imp-13:ad72:c9", "7;1:11:a2:c1", "7;1:10:2:c1".
    EXPECT_EQ(DocumentKey(kRequestId, Ad(42, "imp-1", "ad7", "c9")), kDoc);
    EXPECT_EQ(OverlayKey(kRequestId, Ad(42, "imp-1", "ad7", "c9")), kOverlay);
    EXPECT_EQ(DocumentKey(kRequestId, Ad(7, "1", "a", "c1")),
              std::string("orvane:vast:doc:") + kRequestId + ":9002cd12bb41da4b569842654e2ec506");
    // An empty AdID still leaves its length, 0:, in the hashed text.
    EXPECT_EQ(DocumentKey(kRequestId, Ad(7, "1", "", "c1")),
              std::string("orvane:vast:doc:") + kRequestId + ":63739c9712720d2585f572709241dbaa");

    // The bidder's response id, which echoes the caller's, is no part of it; every id of the ad is.
    const std::string base = DocumentKey(kRequestId, Ad(7, "1", "ab", "c"));
    EXPECT_EQ(DocumentKey(kRequestId, Ad(7, "1", "ab", "c", "another-callers-id")), base);
    // Joined, ab with c and a with bc read the same; the lengths keep them apart, as 2:ab1:c
    // against 1:a2:bc.
    EXPECT_NE(DocumentKey(kRequestId, Ad(7, "1", "a", "bc")), base);
    EXPECT_NE(DocumentKey(kRequestId, Ad(8, "1", "ab", "c")), base);
    EXPECT_NE(DocumentKey(kRequestId, Ad(7, "2", "ab", "c")), base);
    EXPECT_NE(DocumentKey("0f8fad5b-d9cb-469f-a165-70867728950f", Ad(7, "1", "ab", "c")), base);
}

TEST(StoreKeys, KeysOfAnyAdPassTheirOwnRoutesCheckOnly) {
    // Colons, line breaks, non-ASCII text and -over would upset the key's shape if they went in
    // raw; hashed, even 5000 colons become 32 hex digits.
    const std::vector<customapi::CustomResponse> ads = {
        Ad(0, "", "", ""), Ad(-3, "1", "a&d+1", "c 1"), Ad(9, "x", std::string(5000, ':'), "\n<VAST"),
        Ad(1, "é", "ad-over", "-over")};
    for (const auto& w : ads) {
        const std::string doc = DocumentKey(NewRequestId(), w);
        const std::string overlay = OverlayKey(NewRequestId(), w);
        EXPECT_EQ(CheckDocumentKey(doc), KeyForm::kCurrent) << doc;
        EXPECT_EQ(CheckOverlayKey(overlay), KeyForm::kCurrent) << overlay;
        // The other route's prefix fails the current form, and the colons in the key then rule out
        // the legacy form.
        EXPECT_EQ(CheckDocumentKey(overlay), KeyForm::kRefused) << overlay;
        EXPECT_EQ(CheckOverlayKey(doc), KeyForm::kRefused) << doc;
    }
}

TEST(StoreKeys, TheRoutesReadOnlyKeysOfTheirShape) {
    const auto with = [](std::string key, std::size_t at, char c) {
        key[at] = c;
        return key;
    };
    // The request id starts at 16, so in the table uuid + 14 is its version digit, uuid + 19 its
    // variant digit and uuid + 36 the colon before the digest.
    const std::size_t uuid = std::string_view("orvane:vast:doc:").size();
    // A legacy document key needs two dashes, and a legacy overlay key needs -over beginning after
    // the first dash: --over passes both, a-over neither. Length 256 is the last allowed, so ad-c-
    // with 251 more characters passes as a document key and with 252 is refused.
    const struct {
        std::string key;
        KeyForm document;
        KeyForm overlay;
    } cases[] = {
        {kDoc, KeyForm::kCurrent, KeyForm::kRefused},
        {kOverlay, KeyForm::kRefused, KeyForm::kCurrent},
        // Wrong shape: case, UUID version and variant, separator, digest length, trailing bytes.
        {with(kDoc, uuid, 'F'), KeyForm::kRefused, KeyForm::kRefused},
        {with(kDoc, uuid + 14, '1'), KeyForm::kRefused, KeyForm::kRefused},
        {with(kDoc, uuid + 19, 'c'), KeyForm::kRefused, KeyForm::kRefused},
        {with(kDoc, uuid + 8, ':'), KeyForm::kRefused, KeyForm::kRefused},
        {with(kDoc, uuid + 36, '-'), KeyForm::kRefused, KeyForm::kRefused},
        {with(kDoc, kDoc.size() - 1, 'A'), KeyForm::kRefused, KeyForm::kRefused},
        {kDoc.substr(0, kDoc.size() - 1), KeyForm::kRefused, KeyForm::kRefused},
        {kDoc + "0", KeyForm::kRefused, KeyForm::kRefused},
        {kDoc + "\n", KeyForm::kRefused, KeyForm::kRefused},
        {"orvane:vast:doc:", KeyForm::kRefused, KeyForm::kRefused},
        {"ORVANE:vast:doc:" + kDoc.substr(uuid), KeyForm::kRefused, KeyForm::kRefused},
        // Other kinds of the same database.
        {"country_1", KeyForm::kRefused, KeyForm::kRefused},
        {"country_4", KeyForm::kRefused, KeyForm::kRefused},
        {"orvane:rollup:lease", KeyForm::kRefused, KeyForm::kRefused},
        {"orvane:user:a-b-over-c", KeyForm::kRefused, KeyForm::kRefused},
        {"", KeyForm::kRefused, KeyForm::kRefused},
        {std::string(10000, '-'), KeyForm::kRefused, KeyForm::kRefused},
        // The unprefixed keys of earlier releases: "<adid>-<cid>-<id>", "<adid>-<cid>-over<id>".
        {"ad7-c9-resp-1", KeyForm::kLegacy, KeyForm::kRefused},
        {"ad7-c9-overresp-1", KeyForm::kLegacy, KeyForm::kLegacy},
        {"a&d+1-c 1-resp", KeyForm::kLegacy, KeyForm::kRefused},
        {"--", KeyForm::kLegacy, KeyForm::kRefused},
        {"--over", KeyForm::kLegacy, KeyForm::kLegacy},
        {"a-over", KeyForm::kRefused, KeyForm::kRefused},
        {"-over", KeyForm::kRefused, KeyForm::kRefused},
        {"ad-c-" + std::string(251, 'x'), KeyForm::kLegacy, KeyForm::kRefused},
        {"ad-c-" + std::string(252, 'x'), KeyForm::kRefused, KeyForm::kRefused},
        {"a-c-over\x01", KeyForm::kRefused, KeyForm::kRefused},
        {"a-c-over\n1", KeyForm::kRefused, KeyForm::kRefused},
        {"a-c-over\xc3\xa9", KeyForm::kRefused, KeyForm::kRefused},
        {"a:b-c-over1", KeyForm::kRefused, KeyForm::kRefused},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CheckDocumentKey(c.key), c.document) << c.key;
        EXPECT_EQ(CheckOverlayKey(c.key), c.overlay) << c.key;
    }
}

}  // namespace
}  // namespace ad
