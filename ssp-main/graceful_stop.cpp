/*
 * Turns the first signal into a drain: intake stops, then a timer rechecks the in-flight count
 * until it is zero or the deadline passes. A second signal cuts this short. These paths share one
 * state object, kept alive by the pending handlers. Nothing here locks, so the signal set's
 * executor must not run handlers concurrently.
 */
#include "ssp-main/graceful_stop.h"

#include <boost/asio/steady_timer.hpp>
#include <memory>
#include <string>

#include "ssp/logger/logger.h"

namespace service {

namespace {

// How often the drain looks at what is left: a request answered is seen within this.
constexpr std::chrono::milliseconds kDrainPoll{20};

struct Stopping {
    Stopping(const boost::asio::any_io_executor& ex, StopSteps s) : steps(std::move(s)), poll(ex) {}

    void End(const std::string& why) {
        if (ended) {
            return;
        }
        ended = true;
        poll.cancel();
        if (!why.empty()) {
            logger::StdErr(why);
        }
        steps.end();
    }

    StopSteps steps;
    boost::asio::steady_timer poll;
    std::chrono::steady_clock::time_point deadline;
    bool ended = false;
};

void Poll(const std::shared_ptr<Stopping>& s) {
    // Cancelling cannot recall a timer handler already queued with success, so a late one stops
    // here.
    if (s->ended) {
        return;
    }
    const std::size_t left = s->steps.in_flight();
    if (left == 0) {
        s->End("");
        return;
    }
    // Tested after the count, so work that finishes right at the deadline still ends as a quiet
    // drain.
    if (std::chrono::steady_clock::now() >= s->deadline) {
        s->End("stop: drain timeout passed with " + std::to_string(left) + " still in flight");
        return;
    }
    s->poll.expires_after(kDrainPoll);
    s->poll.async_wait([s](const boost::system::error_code& ec) {
        if (!ec) {
            Poll(s);
        }
    });
}

}  // namespace

void StopOnSignal(boost::asio::signal_set& signals, StopSteps steps) {
    auto state = std::make_shared<Stopping>(signals.get_executor(), std::move(steps));
    signals.async_wait([&signals, state](const boost::system::error_code& ec, int) {
        if (ec) {
            return;
        }
        state->steps.stop_taking();
        logger::StdErr("stopping: no new connections, " + std::to_string(state->steps.in_flight()) +
                       " in flight");
        // One wait delivers one signal, so another is armed before draining; if it fires after the
        // end, End does nothing.
        signals.async_wait([state](const boost::system::error_code& again, int) {
            if (!again) {
                state->End("stop: second signal, ending at once");
            }
        });
        state->deadline = std::chrono::steady_clock::now() + state->steps.drain_timeout;
        Poll(state);
    });
}

}  // namespace service
