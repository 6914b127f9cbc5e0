#pragma once
// The exchange's sellers: who may send ad requests, which DSPs each of them is
// sold to, and the identity the supply chain and the sellers list are built on.
// Read from the operator's accounts file (load.h) and published whole (current.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ssp/customapi/request.h"

namespace accounts {

/// An identifier of the exchange's business in sellers.json ("TAG-ID", "DUNS", ...).
struct Identifier {
    std::string name;   // "name"
    std::string value;  // "value"
};

/// This exchange as sellers.json and the supply chain name it.
struct Exchange {
    std::string domain;         // "domain": the supply chain node's asi
    std::string contact_email;  // "contact_email"
    std::string currency = "USD";  // "currency": ISO 4217 code
    std::vector<Identifier> identifiers;  // "identifiers": published in sellers.json
};

enum class SellerType { kPublisher, kIntermediary, kBoth };

/// "PUBLISHER", "INTERMEDIARY" or "BOTH".
std::string_view SellerTypeName(SellerType type);

struct Account {
    std::string seller_id;  // "seller_id": sellers.json's id, the schain node's sid
    std::string name;       // "name"
    std::string domain;     // "domain"
    SellerType seller_type = SellerType::kPublisher;  // "seller_type"
    bool is_confidential = false;                    // "is_confidential": 0 or 1
    std::vector<std::string> publisher_ids;  // "publisher_ids": site/app publisher ids it owns
    std::vector<std::int64_t> dsps;          // "dsps": ids of the file's DSP entries it is sold to
    std::vector<std::string> keys;           // "keys": SHA-256 digests of its API keys, lower-case hex
    std::optional<double> bidfloor;          // "bidfloor": floor when a request gives none
    std::optional<std::int64_t> tmax;        // "tmax": milliseconds
    std::vector<std::string> origins;        // "origins": browser origins it calls from
};

/// One reading of the accounts file, with its look-ups.
class Accounts {
  public:
    Exchange exchange;
    std::vector<customapi::Dsp> dsps;  // "dsps": entries as the ad request's "dsp" records
    std::vector<Account> accounts;     // "accounts"

    /// Builds the look-ups; the loader calls it once the members are final.
    void Index();

    /// True when some account has keys: ad requests must then present one.
    bool KeysRequired() const { return keys_required_; }
    /// The account holding the key whose SHA-256 digest is `hex_digest` (lower case).
    const Account* ByKeyDigest(std::string_view hex_digest) const;
    /// The account whose publisher_ids hold `publisher_id`.
    const Account* ByPublisherId(std::string_view publisher_id) const;
    const customapi::Dsp* DspById(std::int64_t id) const;
    /// The account an ad request belongs to by its publisher id: the site's
    /// (in "Inventory", else its own "publisher") or the app's. Null when none.
    const Account* ByRequest(const customapi::CustomRequest& req) const;

  private:
    std::unordered_map<std::string, std::size_t> by_key_;
    std::unordered_map<std::string, std::size_t> by_publisher_;
    std::unordered_map<std::int64_t, std::size_t> by_dsp_;
    bool keys_required_ = false;
};

}  // namespace accounts
