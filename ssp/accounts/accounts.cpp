/*
 * Turns the loaded seller and DSP lists into hash look-ups and finds the seller behind an ad
 * request by key digest or publisher id. The maps hold positions in the public vectors, so Index()
 * has to run after the last change to them. Results point into those vectors, and null means no
 * match.
 */
#include "ssp/accounts/accounts.h"

namespace accounts {

std::string_view SellerTypeName(SellerType type) {
    switch (type) {
        case SellerType::kPublisher:
            return "PUBLISHER";
        case SellerType::kIntermediary:
            return "INTERMEDIARY";
        case SellerType::kBoth:
            return "BOTH";
    }
    // Reached only by a value outside the three enumerators, such as one made by a cast.
    return "PUBLISHER";
}

void Accounts::Index() {
    by_key_.clear();
    by_publisher_.clear();
    by_dsp_.clear();
    keys_required_ = false;
    for (std::size_t i = 0; i < dsps.size(); ++i) {
        // emplace() keeps the first entry, here and below, so an id or key listed twice resolves
        // to its earliest holder.
        by_dsp_.emplace(dsps[i].ID, i);
    }
    for (std::size_t i = 0; i < accounts.size(); ++i) {
        for (const std::string& key : accounts[i].keys) {
            by_key_.emplace(key, i);
            keys_required_ = true;
        }
        for (const std::string& id : accounts[i].publisher_ids) {
            by_publisher_.emplace(id, i);
        }
    }
}

const Account* Accounts::ByKeyDigest(std::string_view hex_digest) const {
    auto it = by_key_.find(std::string(hex_digest));
    return it == by_key_.end() ? nullptr : &accounts[it->second];
}

const Account* Accounts::ByPublisherId(std::string_view publisher_id) const {
    if (publisher_id.empty()) {
        return nullptr;
    }
    auto it = by_publisher_.find(std::string(publisher_id));
    return it == by_publisher_.end() ? nullptr : &accounts[it->second];
}

const customapi::Dsp* Accounts::DspById(std::int64_t id) const {
    auto it = by_dsp_.find(id);
    return it == by_dsp_.end() ? nullptr : &dsps[it->second];
}

const Account* Accounts::ByRequest(const customapi::CustomRequest& req) const {
    auto id_of = [](const std::optional<customapi::ThirdParty>& publisher) -> std::string_view {
        return publisher ? std::string_view(publisher->ID) : std::string_view();
    };
    if (req.Site) {
        if (req.Site->Inventory) {
            if (const Account* a = ByPublisherId(id_of(req.Site->Inventory->Publisher))) {
                return a;
            }
        }
        // Reached when the Inventory publisher is missing, empty or unknown; a site that matches
        // nothing here still leaves the app to try.
        if (const Account* a = ByPublisherId(id_of(req.Site->Publisher))) {
            return a;
        }
    }
    if (req.App) {
        return ByPublisherId(id_of(req.App->Publisher));
    }
    return nullptr;
}

}  // namespace accounts
