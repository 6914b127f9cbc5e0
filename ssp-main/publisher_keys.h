#pragma once
// Ad requests from sellers with API keys: once any account of the accounts file
// has keys, the public ad request routes want "Authorization: Bearer <key>" and
// attribute the request to the key's account.

#include <memory>
#include <optional>

#include "ssp-main/handler.h"
#include "ssp/accounts/accounts.h"
#include "ssp/metrics/layout.h"

namespace service {

/// Who sent an ad request, as far as its key tells.
struct Caller {
    std::shared_ptr<const accounts::Accounts> accounts;  // in force for the whole request; null: no file
    const accounts::Account* account = nullptr;          // the key's account; null without keys
};

struct KeyCheck {
    Caller caller;
    std::optional<metrics::KeyRefusal> refused;  // set: answer with KeyRefusedAnswer
};

/// Reads the accounts in force once and, when keys are required, the request's
/// key: the Authorization header's, else `query_key` (a page's call, which can
/// carry it in the URL only).
KeyCheck CheckPublisherKey(const HttpRequest& request, std::string_view query_key = {});

/// 401 {"message":...} with "WWW-Authenticate: Bearer", as "application/json".
HttpResponse KeyRefusedAnswer(const HttpRequest& request, metrics::KeyRefusal reason);

}  // namespace service
