#pragma once
// Reading the accounts file at start and again on SIGHUP.

#include <string>

#include <boost/asio/signal_set.hpp>

namespace service {

/// Reads `path` and puts its accounts in force; false with the reason in `error`.
bool LoadAccountsAtStart(const std::string& path, std::string& error);

/// On every signal of `signals`, reads `path` again: a file that reads and checks
/// replaces the accounts in force; one that does not keeps them, and the service
/// log and standard error say why.
void ReloadAccountsOnHangup(boost::asio::signal_set& signals, std::string path);

}  // namespace service
