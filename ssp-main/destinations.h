#pragma once
// The destination policy of bidder calls and notice relays, from the settings.

#include <string>

#include "ssp/config/service_config.h"

namespace service {

/// Installs the process-wide destination policy: ORVANE_DSP_ALLOW's list when
/// it is set, and the service's own ports (public and admin) on this machine's
/// addresses as never a destination. Call before the I/O threads run. Gives the
/// text of a list that does not parse, naming the variable; empty when installed.
std::string InstallDestinationPolicy(const config::ServiceConfig& cfg);

}  // namespace service
