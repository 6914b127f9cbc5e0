/*
 * Builds the policy in a local and installs it as the last step, so a list that does not parse
 * returns its text early and leaves nothing installed.
 */
#include "ssp-main/destinations.h"

#include <cstdint>
#include <vector>

#include "ssp/curl/destination_policy.h"
#include "ssp/curl/local_addresses.h"
#include "ssp/httpserver/listener.h"

namespace service {

std::string InstallDestinationPolicy(const config::ServiceConfig& cfg) {
    curl::DestinationPolicy policy;
    if (cfg.DspAllow) {
        curl::AllowList list = curl::ParseAllowList(*cfg.DspAllow);
        if (!list.error.empty()) {
            return "ORVANE_DSP_ALLOW: " + list.error;
        }
        policy.SetAllowList(std::move(list.entries));
    }
    std::vector<std::uint16_t> ports{cfg.HttpPort, cfg.HttpsPort};
    // An empty or unparsable admin address adds no port, leaving the two public ones.
    if (auto admin = httpserver::ParseListenAddress(cfg.AdminAddr); admin && !cfg.AdminAddr.empty()) {
        ports.push_back(admin->port);
    }
    policy.SetOwnListeners(std::move(ports), curl::LocalAddresses());
    curl::InstallDestinationPolicy(std::move(policy));
    return {};
}

}  // namespace service
