/*
 * Loads the accounts file and publishes the result for the rest of the service, once at start and
 * again on each signal. Both paths publish only a fully loaded result, so a failed load changes
 * nothing. At start the caller gets the error; later it goes to the log and standard error.
 */
#include "ssp-main/accounts_reload.h"

#include <memory>

#include "ssp/accounts/current.h"
#include "ssp/accounts/load.h"
#include "ssp/logger/logger.h"

namespace service {

namespace {

std::string Summary(const accounts::Accounts& all) {
    return std::to_string(all.accounts.size()) + " accounts, " + std::to_string(all.dsps.size()) + " DSP entries";
}

// The set is held by reference and must outlive the pending wait; the path is shared from one wait
// to the next.
void WaitForHangup(boost::asio::signal_set& signals, std::shared_ptr<const std::string> path) {
    signals.async_wait([&signals, path](const boost::system::error_code& ec, int) {
        if (ec) {
            return;  // the set was cancelled: the service is stopping
        }
        // The file is small and local: reading it on the loop costs less than a
        // request does.
        accounts::LoadResult loaded = accounts::LoadAccountsFile(*path);
        if (loaded.accounts) {
            // Built before Publish, because the move empties loaded.accounts.
            const std::string text = "accounts reloaded from " + *path + ": " + Summary(*loaded.accounts);
            accounts::Publish(std::move(loaded.accounts));
            SSP_LOG(text);
            logger::StdErr(text);
        } else {
            const std::string text = "accounts not reloaded, the previous ones stay in force: " + loaded.error;
            SSP_LOG(text);
            logger::StdErr(text);
        }
        // One async_wait handles one signal, so without this call the next SIGHUP would go
        // unanswered.
        WaitForHangup(signals, path);
    });
}

}  // namespace

bool LoadAccountsAtStart(const std::string& path, std::string& error) {
    accounts::LoadResult loaded = accounts::LoadAccountsFile(path);
    if (!loaded.accounts) {
        error = "ORVANE_ACCOUNTS: " + loaded.error;
        return false;
    }
    const std::string text = "accounts read from " + path + ": " + Summary(*loaded.accounts);
    accounts::Publish(std::move(loaded.accounts));
    SSP_LOG(text);
    return true;
}

void ReloadAccountsOnHangup(boost::asio::signal_set& signals, std::string path) {
    WaitForHangup(signals, std::make_shared<const std::string>(std::move(path)));
}

}  // namespace service
