/*
 * Builds links back to the service and checks the ones that come back. Link gathers host, path and
 * encoded fields in one string, then finishes it unsigned (Done), signed (Signed), or with an
 * issue time and a signature (Issued). The public builders differ in path, port, fields and
 * ending. The checks go through SignedPart, which rebuilds the signed text from the received path
 * and query and recomputes the signature with Link::Signature, the function the builders use.
 * Field order and encoding are therefore part of what is signed, and a link must come back byte
 * for byte as it was issued.
 */
#include "ssp/ad/links.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/params.h>

#include <charconv>
#include <ctime>
#include <memory>
#include <optional>

#include "ssp/ad/link_text.h"
#include "ssp/blowfishClient/blowfish.h"
#include "ssp/textfmt/textfmt.h"

namespace ad {
namespace {

// The leading "&" lets the field match only at a field boundary: a "&" inside a value is encoded
// as "%26", so values added through Link cannot imitate it.
constexpr std::string_view kSigField = "&sig=";
constexpr std::string_view kTimeField = "&t=";
// SHA-256 gives 32 bytes, two hex digits each.
constexpr std::size_t kSigHexDigits = 64;

// HMAC-SHA256 with a keyed context kept per thread: the one-shot HMAC() looks the
// algorithms up and sets the key anew on every call, several times the cost of
// hashing a link. Returns false when the library cannot give the context.
class ThreadHmac {
  public:
    // Reuses the stored context while the key stays the same and rebuilds it when the key changes.
    // Callers that alternate between two keys on one thread pay for a rebuild at each switch.
    bool Sign(std::string_view key, std::string_view data, unsigned char (&mac)[EVP_MAX_MD_SIZE],
              std::size_t& len) {
        // The context is tested as well as the key because key_ starts out empty: an empty key
        // would otherwise count as loaded while ctx_ is still null.
        if (!ctx_ || key != key_) {
            if (!Rekey(key)) {
                return false;
            }
        } else if (EVP_MAC_init(ctx_.get(), nullptr, 0, nullptr) != 1) {  // same key, fresh state
            return false;
        }
        return EVP_MAC_update(ctx_.get(), reinterpret_cast<const unsigned char*>(data.data()), data.size()) ==
                   1 &&
               EVP_MAC_final(ctx_.get(), mac, &len, sizeof mac) == 1;
    }

  private:
    bool Rekey(std::string_view key) {
        // Both are dropped before anything can fail, so a failed rebuild leaves a null context and
        // the next Sign tries again instead of using a half-prepared one.
        ctx_.reset();
        key_.clear();
        std::unique_ptr<EVP_MAC, decltype(&EVP_MAC_free)> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr),
                                                              &EVP_MAC_free);
        if (!mac) {
            return false;
        }
        // The context holds its own reference to the algorithm, so mac may be released when this
        // function returns.
        Ctx ctx(EVP_MAC_CTX_new(mac.get()), &EVP_MAC_CTX_free);
        // A writable array, since the parameter constructor takes a non-const pointer; the length
        // 0 given with it makes the library measure the string itself.
        char digest[] = "SHA256";
        const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                     OSSL_PARAM_construct_end()};
        if (!ctx || EVP_MAC_init(ctx.get(), reinterpret_cast<const unsigned char*>(key.data()), key.size(),
                                 params) != 1) {
            return false;
        }
        ctx_ = std::move(ctx);
        key_ = key;
        return true;
    }

    using Ctx = std::unique_ptr<EVP_MAC_CTX, decltype(&EVP_MAC_CTX_free)>;
    Ctx ctx_{nullptr, &EVP_MAC_CTX_free};
    std::string key_;
};

// Builds "path?k=v&k=v" with every value percent-encoded.
class Link {
  public:
    // The port is optional because only the win and loss links carry it.
    Link(const LinkSettings& s, bool with_port, std::string_view path) {
        text_.reserve(256);  // most links with their signature
        text_.append("https://").append(s.public_host);
        if (with_port) {
            text_ += ":";
            textfmt::AppendUint(text_, s.https_port);
        }
        path_start_ = text_.size();
        text_ += path;
    }

    // Fields appear in the order of the Add calls, and that order is signed. Only the value is
    // encoded: the key goes in as it stands and must be plain text.
    Link& Add(std::string_view key, std::string_view value) {
        Key(key);
        AppendPercentEncoded(text_, value);
        return *this;
    }

    Link& Add(std::string_view key, std::int64_t value) {
        Key(key);
        textfmt::AppendInt(text_, value);  // digits and "-" need no encoding
        return *this;
    }

    // Moves the text out, as Signed does, so a Link is finished once and not used afterwards.
    std::string Done() { return std::move(text_); }

    // Appends the issue time, then the signature over path and query with it.
    std::string Issued(const LinkSettings& s) {
        // The field begins with "&", so at least one Add must come first to have written the "?".
        textfmt::AppendInt(text_.append(kTimeField), s.clock ? s.clock() : SystemLinkClock());
        return Signed(s.link_key);
    }

    // Appends the signature over path and query as built so far.
    std::string Signed(std::string_view key) {
        // Computed before "&sig=" is appended, since the signature cannot cover itself; the view
        // into text_ is no longer used when the string grows.
        const std::string sig = Signature(key, std::string_view(text_).substr(path_start_));
        text_ += kSigField;
        text_ += sig;
        return std::move(text_);
    }

    static std::string Signature(std::string_view key, std::string_view path_and_query) {
        unsigned char mac[EVP_MAX_MD_SIZE];
        std::size_t len = 0;
        // One context per thread, so signing needs no lock.
        thread_local ThreadHmac hmac;
        // The fallback computes the same HMAC-SHA256 in one call, so links match whichever way
        // they were signed. It reports its length as an unsigned int, hence the second variable.
        if (!hmac.Sign(key, path_and_query, mac, len)) {
            unsigned int one_shot_len = 0;
            HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
                 reinterpret_cast<const unsigned char*>(path_and_query.data()), path_and_query.size(), mac,
                 &one_shot_len);
            len = one_shot_len;
        }
        return blowfishClient::ToHex(std::string_view(reinterpret_cast<const char*>(mac), len));
    }

  private:
    void Key(std::string_view key) {
        text_ += first_ ? '?' : '&';
        first_ = false;
        text_ += key;
        text_ += '=';
    }

    std::string text_;
    std::size_t path_start_ = 0;
    bool first_ = true;
};

// The signed part of a query ("sig" and its value cut off) when the query has a
// well-formed "sig" field; kUnsigned or kBadSignature in `check` otherwise.
std::optional<std::string_view> SignedPart(std::string_view path, std::string_view raw_query,
                                           std::string_view link_key, LinkCheck& check) {
    // The last "&sig=" counts, and exactly 64 characters must follow it. Appending "&a=b" to a
    // good link leaves 68 and is refused.
    const std::size_t at = raw_query.rfind(kSigField);
    if (at == std::string_view::npos) {
        // "sig" may also stand first, or anywhere else, in a forged link.
        const bool any = raw_query.starts_with(kSigField.substr(1)) ||
                         raw_query.find(kSigField) != std::string_view::npos;
        check = any ? LinkCheck::kBadSignature : LinkCheck::kUnsigned;
        return std::nullopt;
    }
    // Set ahead of the tests, so each early return below reports a bad signature.
    check = LinkCheck::kBadSignature;
    // The subtraction cannot wrap, because the field was found whole at `at`. The length test also
    // keeps the comparison below from reading past the end of the query.
    if (link_key.empty() || raw_query.size() - at - kSigField.size() != kSigHexDigits) {
        return std::nullopt;
    }
    // Uses the query as received, still encoded: decoding and encoding it again could change bytes
    // and break a genuine signature.
    std::string data(path);
    data += '?';
    data += raw_query.substr(0, at);
    const std::string expected = Link::Signature(link_key, data);
    const std::string_view given = raw_query.substr(at + kSigField.size());
    if (CRYPTO_memcmp(expected.data(), given.data(), kSigHexDigits) != 0) {
        return std::nullopt;
    }
    check = LinkCheck::kGood;
    // A view into raw_query, valid only as long as the caller's text.
    return raw_query.substr(0, at);
}

}  // namespace

std::int64_t SystemLinkClock() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::string ImpressionLink(const LinkSettings& s, const customapi::CustomResponse& winner,
                           std::string_view request_id, std::string_view banner_type, std::int64_t zone_id) {
    return ImpressionLink(s, winner, request_id, banner_type, zone_id, winner.Price);
}

std::string ImpressionLink(const LinkSettings& s, const customapi::CustomResponse& winner,
                           std::string_view request_id, std::string_view banner_type, std::int64_t zone_id,
                           double won_price) {
    return Link(s, false, "/imp_url")
        .Add("bannerid", winner.AdID)
        .Add("campaignid", winner.CID)
        .Add("zoneid", zone_id)
        .Add("id", winner.ID)
        .Add("requestid", request_id)
        .Add("bidderid", winner.Bidderid)
        .Add("banner_type", banner_type)
        .Add("won_price", WonPriceText(won_price))
        .Issued(s);
}

// The notice URL is Base64 first and percent-encoded by Add afterwards, which escapes the "+", "/"
// and "=" that Base64 can produce. The link carries no issue time, so it does not expire.
std::string WinLink(const LinkSettings& s, const customapi::CustomResponse& winner, std::string_view nurl) {
    return Link(s, true, "/win_notice")
        .Add("id", winner.ID)
        .Add("bidderid", winner.Bidderid)
        .Add("nurl", Base64Encode(nurl))
        .Signed(s.link_key);
}

std::string BillingLink(const LinkSettings& s, const customapi::CustomResponse& winner,
                        std::string_view burl, std::string_view request_id) {
    Link link = Link(s, false, "/billing_notice");
    link.Add("id", winner.ID).Add("bidderid", winner.Bidderid).Add("burl", Base64Encode(burl));
    // Without a request id the field is left out altogether, not written empty, and the signature
    // covers the shorter query.
    if (!request_id.empty()) {
        link.Add("requestid", request_id);
    }
    return link.Signed(s.link_key);
}

std::string LossLink(const LinkSettings& s, std::string_view response_id, std::int64_t bidder_id,
                     std::string_view lurl) {
    return Link(s, true, "/loss_notice")
        .Add("id", response_id)
        .Add("bidderid", bidder_id)
        .Add("lurl", Base64Encode(lurl))
        .Signed(s.link_key);
}

std::string DocumentLink(const LinkSettings& s, std::string_view key) {
    return Link(s, false, "/vast_wrapper").Add("key", key).Done();
}

// Differs from DocumentLink in both path and field name; like it, the link is unsigned.
std::string OverlayLink(const LinkSettings& s, std::string_view key) {
    return Link(s, false, "/VastWrapper").Add("overlaykey", key).Done();
}

// The site id travels as "zoneid" and the bidder id as "exchangeid". The site id is text, so a
// value such as "12ab" is kept.
std::string TrackingLink(const LinkSettings& s, std::string_view site_id, std::int64_t bidder_id,
                         std::string_view ad, std::string_view event) {
    return Link(s, false, "/vast_tracking")
        .Add("zoneid", site_id)
        .Add("exchangeid", bidder_id)
        .Add("ad", ad)
        .Add("event", event)
        .Issued(s);
}

bool VerifyRelayLink(std::string_view path, std::string_view raw_query, std::string_view link_key) {
    return CheckRelayLink(path, raw_query, link_key) == LinkCheck::kGood;
}

LinkCheck CheckRelayLink(std::string_view path, std::string_view raw_query, std::string_view link_key) {
    LinkCheck check = LinkCheck::kUnsigned;
    // The returned view is not needed: SignedPart sets `check` on each of its paths.
    SignedPart(path, raw_query, link_key, check);
    return check;
}

// The signature is settled before the time is read, so an altered link is reported as bad, not as
// expired. With a lifetime of 3600, a link issued at 1000 is good at 4600 and expired at 4601.
LinkCheck CheckEventLink(std::string_view path, std::string_view raw_query, std::string_view link_key,
                         std::int64_t now, std::int64_t ttl_seconds) {
    LinkCheck check = LinkCheck::kUnsigned;
    const auto part = SignedPart(path, raw_query, link_key, check);
    if (!part) {
        return check;
    }
    const std::size_t at = part->rfind(kTimeField);
    // Relay links are signed with the same key but have no issue time; one whose path and
    // signature match still ends here.
    if (at == std::string_view::npos) {
        return LinkCheck::kBadSignature;
    }
    const std::string_view digits = part->substr(at + kTimeField.size());
    std::int64_t issued = 0;
    const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), issued, 10);
    // The whole rest must be one number: "12x" stops early, an empty text has no digits, and a
    // value too large for 64 bits sets an error.
    if (res.ec != std::errc() || res.ptr != digits.data() + digits.size() || digits.empty()) {
        return LinkCheck::kBadSignature;
    }
    // A link from an instance whose clock runs a little ahead is not yet "issued"
    // here; only age counts.
    return now > issued && now - issued > ttl_seconds ? LinkCheck::kExpired : LinkCheck::kGood;
}

std::string SignEventQuery(std::string_view path, std::string_view query, std::string_view link_key,
                           std::int64_t issued_at) {
    std::string data(path);
    data += '?';
    data += query;
    textfmt::AppendInt(data.append(kTimeField), issued_at);
    const std::string sig = Link::Signature(link_key, data);
    // Skips the path and its "?", which were needed only as input to the signature.
    std::string out = data.substr(path.size() + 1);
    out += kSigField;
    out += sig;
    return out;
}

}  // namespace ad
