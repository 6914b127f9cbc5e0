/*
 * Turns an operator's request into one catch-up run and its outcome into an HTTP answer. The
 * in-process flag and the fleet's lease are separate guards, and both refusals answer 409.
 */
#include "ssp/rollup/rollup_now.h"

namespace rollup {

namespace asio = boost::asio;

NowAnswer AnswerOf(NowResult result) {
    switch (result) {
        case NowResult::kRolledUp:
            return {200, "rolled up\n"};
        case NowResult::kOtherInstance:
            return {409, "another instance is rolling up\n"};
        case NowResult::kRunning:
            return {409, "this instance is rolling up already\n"};
        case NowResult::kOff:
            return {403, "the roll-up is off on this instance (ORVANE_ROLLUP=off)\n"};
        case NowResult::kFailed:
            break;
    }
    // Also reached by a value outside the enum, so every path returns an answer.
    return {500, "roll-up failed; its lines on standard output say why\n"};
}

asio::awaitable<NowResult> OneRunAtATime::Start(std::function<asio::awaitable<NowResult>()> run) {
    // Sets the flag and reads its old value in one step, so two simultaneous callers cannot both
    // pass.
    if (running_.exchange(true)) {
        co_return NowResult::kRunning;
    }
    // Declared after the early return, so a refused call never clears the running one's flag; an
    // exception from `run` still clears it.
    struct Done {
        std::atomic<bool>& flag;
        ~Done() { flag.store(false); }
    } done{running_};
    co_return co_await run();
}

asio::awaitable<NowResult> RollUpNow(const NowSettings& settings) {
    if (!settings.enabled) {
        co_return NowResult::kOff;
    }
    RollupLease lease = FleetLease(settings.store);
    const auto now = settings.clock.now();
    const bool ok = co_await CatchUpRun(settings.options, now, settings.clock.utc_offset(now),
                                        settings.flushed, lease, settings.target);
    // Checked before `ok`, so a busy lease gives 409 whatever the run returned.
    if (lease.last_take() == RollupLease::Take::kBusy) {
        co_return NowResult::kOtherInstance;
    }
    co_return ok ? NowResult::kRolledUp : NowResult::kFailed;
}

}  // namespace rollup
