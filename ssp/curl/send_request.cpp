/*
 * Sends one bid request to a bidder and turns whatever happens into a body and an outcome.
 * SendBidRequest prepares the body, checks the URL and version, hands a Request to Perform, and
 * then sorts the Response by the stage at which it failed. SendRequest is the same call with the
 * outcome dropped. The log lines differ by stage, and tests compare their number, order and
 * opening words, so changes to them are visible.
 */
#include "ssp/curl/send_request.h"

#include <chrono>
#include <utility>

#include "ssp/curl/client.h"
#include "ssp/curl/curl_error.h"
#include "ssp/curl/duration_text.h"
#include "ssp/curl/gzip.h"
#include "ssp/curl/url_check.h"
#include "ssp/logger/logger.h"
#include "ssp/textfmt/textfmt.h"

namespace curl {
namespace {

constexpr long kMaxRedirects = 10;

std::string RequestDump(const std::string& url, const std::vector<std::string>& headers,
                        std::size_t body_size) {
    std::string out = "&{Method:POST URL:" + url + " Header:[";
    for (std::size_t i = 0; i < headers.size(); ++i) {
        out += (i > 0 ? ", " : "") + headers[i];
    }
    return out + "] ContentLength:" + std::to_string(body_size) + "}";
}

std::string ResponseDump(const Response& r) {
    // Status 0 means no answer arrived, for example when the version was refused before sending.
    if (r.status == 0) {
        return "<nil>";
    }
    std::string out;
    out.reserve(64 + r.http_version.size());
    out.append("&{Status:");
    textfmt::AppendInt(out, r.status);
    out.append(" Proto:").append(r.http_version).append(" ContentLength:");
    textfmt::AppendUint(out, r.body.size());
    out.push_back('}');
    return out;
}

// The headers of a bid request: the body's type (for a compressed body an empty
// "Content-Type:", which keeps libcurl from naming it a form) and the OpenRTB
// version ("Name;" is libcurl's way to send a header with an empty value).
std::vector<std::string> BidHeaders(bool gzipped, const std::string& version) {
    std::vector<std::string> headers;
    headers.reserve(3);
    if (gzipped) {
        headers.emplace_back("Content-Encoding: gzip");
        headers.emplace_back("Content-Type:");
    } else {
        headers.emplace_back("Content-Type: application/json");
    }
    headers.push_back(version.empty() ? std::string("X-Openrtb-Version;") : "X-Openrtb-Version: " + version);
    return headers;
}

// The timeout is tested first and at any stage, so a limit that runs out halfway through the body
// is still kTimeout. The two size codes count as oversized only in the body stage; elsewhere they
// are ordinary transport errors.
CallOutcome FailureOutcome(const Response& r) {
    if (r.error == MakeError(CURLE_OPERATION_TIMEDOUT)) {
        return CallOutcome::kTimeout;
    }
    if (r.failed == Stage::kBody &&
        (r.error == MakeError(CURLE_FILESIZE_EXCEEDED) || r.error == MakeError(CURLE_WRITE_ERROR))) {
        return CallOutcome::kOversized;  // the client's body limit stops the transfer with these
    }
    return CallOutcome::kTransportError;
}

// A header value may not end the header early; such a value is refused at send time.
bool IsHeaderSafe(std::string_view v) { return v.find_first_of(std::string_view("\r\n\0", 3)) == v.npos; }

}  // namespace

// The strings are taken by value because the coroutine may be suspended after the caller's
// originals are gone.
boost::asio::awaitable<std::string> SendRequest(std::string jsonReq, std::string pingUrl, std::string version,
                                                std::int64_t tmax, std::optional<std::int64_t> gZip) {
    BidderCall call =
        co_await SendBidRequest(std::move(jsonReq), std::move(pingUrl), std::move(version), tmax, gZip);
    co_return std::move(call.body);
}

boost::asio::awaitable<BidderCall> SendBidRequest(std::string jsonReq, std::string pingUrl,
                                                  std::string version, std::int64_t tmax,
                                                  std::optional<std::int64_t> gZip) {
    constexpr CallOutcome kFailed = CallOutcome::kTransportError;
    logger::Out("request curl called");
    std::string body;
    // Only the value 1 compresses; an absent value, 0 and 2 all send plain JSON.
    const bool gzipped = gZip && *gZip == 1;
    if (gzipped) {
        auto compressed = GzipCompress(jsonReq);
        if (!compressed) {
            SSP_LOG("Error ", compressed.error().message());
            co_return BidderCall{{}, kFailed};
        }
        logger::Traffic("GZIP REQ:", *compressed);
        body = std::move(*compressed);
    } else {
        logger::Out("another method called");
        body = std::move(jsonReq);
    }
    std::string url_error;
    if (CheckUrl(pingUrl, url_error) == UrlVerdict::kMalformed) {
        SSP_LOG("Error =0", url_error);
        co_return BidderCall{{}, kFailed};
    }
    logger::Out("timeout :", DurationText(tmax));

    Response r;
    // Taken now because the body is moved into the request below, while the failure line still
    // needs its size.
    const std::size_t body_size = body.size();
    // A refused version fills in the response as a transport failure would, so it shares the
    // logging and outcome code below without anything being sent.
    if (!IsHeaderSafe(version)) {
        r.failed = Stage::kTransport;
        r.error_text = "invalid header field value for \"X-Openrtb-Version\"";
    } else {
        // The body goes to the client as it is; only a failed call needs the
        // URL and headers again, for its log line.
        Request req;
        req.method = "POST";
        req.url = pingUrl;
        req.body = std::move(body);
        req.headers = BidHeaders(gzipped, version);
        // A negative limit becomes 0, meaning no limit, although the timeout line above prints the
        // value as given.
        req.options.timeout = std::chrono::milliseconds(tmax > 0 ? tmax : 0);
        req.options.max_redirects = kMaxRedirects;
        r = co_await Perform(std::move(req));
    }
    logger::Out("body", ResponseDump(r));
    // An HTTP error is not a failed stage: a 500 returns its body with kHttpError. Body and build
    // failures log one line and return here; only transport failures leave the switch, to log the
    // request as well.
    switch (r.failed) {
        case Stage::kNone:
            co_return BidderCall{std::move(r.body),
                                 r.status >= 400 ? CallOutcome::kHttpError : CallOutcome::kAnswered};
        case Stage::kBody:
            SSP_LOG("Error =2", r.error_text);
            co_return BidderCall{{}, FailureOutcome(r)};
        case Stage::kBuild:
            SSP_LOG("Error =0", r.error_text);
            co_return BidderCall{{}, kFailed};
        case Stage::kTransport:
            break;
    }
    // The headers are built again because the first set was moved into the request; the same
    // inputs give the same list.
    SSP_LOG("REQ", RequestDump(pingUrl, BidHeaders(gzipped, version), body_size));
    SSP_LOG("Error =1", r.error_text);
    if (r.refused != Refusal::kNone) {
        SSP_LOG(RefusedLine(r.refused_destination, r.refused));
    }
    co_return BidderCall{{}, FailureOutcome(r), r.refused};
}

void SendLNotices(const std::vector<std::string>& /*lnotices*/) {}

void SendWNotices(const std::string& /*wnotices*/) {}

}  // namespace curl
