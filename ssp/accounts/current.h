#pragma once
// The accounts in force, published to every thread as one immutable snapshot.
// A reload swaps the whole snapshot; a request reads it once and keeps what it
// read for its whole run, so it never sees half of two files.

#include <memory>

#include "ssp/accounts/accounts.h"

namespace accounts {

/// Makes `snapshot` the accounts in force (null: no accounts file).
void Publish(std::shared_ptr<const Accounts> snapshot);

/// The accounts in force, or null without an accounts file. Cheap enough for
/// every request: each thread keeps its own reference and takes the shared one
/// again only after a Publish.
const std::shared_ptr<const Accounts>& Current();

}  // namespace accounts
