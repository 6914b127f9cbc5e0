/*
 * Decides whether an ad request may proceed under the publisher keys and builds the 401 for one
 * that may not. CheckPublisherKey leaves `refused` unset on success; otherwise its reason goes to
 * KeyRefusedAnswer, which picks the message from it.
 */
#include "ssp-main/publisher_keys.h"

#include "ssp/accounts/current.h"
#include "ssp/accounts/key_digest.h"
#include "ssp/ad/answer_body.h"

namespace service {

namespace http = boost::beast::http;

KeyCheck CheckPublisherKey(const HttpRequest& request, std::string_view query_key) {
    KeyCheck check;
    check.caller.accounts = accounts::Current();
    // When no keys are required the request passes without an account, even if it carries a key.
    if (!check.caller.accounts || !check.caller.accounts->KeysRequired()) {
        return check;
    }
    const auto header = request.find(http::field::authorization);
    // A present header wins: if its token is empty, query_key is not tried.
    const std::string_view key =
        header == request.end() ? query_key : accounts::BearerToken(header->value());
    if (key.empty()) {
        check.refused = metrics::KeyRefusal::kMissing;
        return check;
    }
    check.caller.account = check.caller.accounts->ByKeyDigest(accounts::KeyDigest(key));
    if (check.caller.account == nullptr) {
        check.refused = metrics::KeyRefusal::kUnknown;
    }
    return check;
}

HttpResponse KeyRefusedAnswer(const HttpRequest& request, metrics::KeyRefusal reason) {
    HttpResponse answer =
        MakeResponse(request, http::status::unauthorized, "application/json",
                     ad::MessageBody(reason == metrics::KeyRefusal::kMissing ? "API key missing" : "API key unknown"));
    answer.set(http::field::www_authenticate, "Bearer");
    return answer;
}

}  // namespace service
