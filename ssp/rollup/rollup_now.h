#pragma once
// "Roll up now": the hourly job's catch-up run started by an operator (the admin
// listener's POST /rollup), at most one at a time in this process. Across a fleet
// the store's lease still decides: a run that finds it held is left to its holder.

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>

#include "ssp/clickConnect/connection.h"
#include "ssp/redisClient/pool.h"
#include "ssp/rollup/rollup.h"

namespace rollup {

enum class NowResult {
    kRolledUp,       // every complete hour with raw rows is in the reports
    kOtherInstance,  // another instance holds the lease
    kRunning,        // this instance is rolling up already
    kOff,            // ORVANE_ROLLUP=off
    kFailed,         // a statement failed or the store could not be asked
};

/// The HTTP status and the one-line body that tell an operator `result`.
struct NowAnswer {
    unsigned status;
    std::string text;
};
NowAnswer AnswerOf(NowResult result);

/// Lets one run at a time through.
class OneRunAtATime {
  public:
    /// kRunning while an earlier run is under way; otherwise runs `run` and hands back its result.
    boost::asio::awaitable<NowResult> Start(std::function<boost::asio::awaitable<NowResult>()> run);

  private:
    std::atomic<bool> running_{false};
};

/// What a run now needs: the hourly job's settings.
struct NowSettings {
    bool enabled = true;
    clickConnect::ConnectOptions options;
    std::shared_ptr<redisClient::Pool> store;  // the fleet's lease lives here
    RollupTarget target;
    RollupClock clock;
    FlushWait flushed;
};

/// One catch-up run for the current local hour, under a lease of its own
/// (FleetLease), so that a run of the hourly job meanwhile finds it held.
boost::asio::awaitable<NowResult> RollUpNow(const NowSettings& settings);

}  // namespace rollup
