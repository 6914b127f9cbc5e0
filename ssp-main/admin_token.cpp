/*
 * Puts a bearer token in front of admin routes and tells whether a listen address is loopback
 * only. GuardAdminRoutes wraps the router's handlers through RequireAdminToken, so it has to run
 * after the routes were added. Each request's token is hashed and compared with a digest made
 * once.
 */
#include "ssp-main/admin_token.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <array>
#include <memory>

#include <boost/asio/ip/address.hpp>

#include "ssp/accounts/key_digest.h"

namespace service {

namespace http = boost::beast::http;

namespace {

using Digest = std::array<unsigned char, SHA256_DIGEST_LENGTH>;

Digest Sha256(std::string_view text) {
    Digest d{};
    SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), d.data());
    return d;
}

// Digests of equal length compared with CRYPTO_memcmp: the time taken tells
// nothing of how much of a guess was right, nor of the token's length.
bool SameToken(const Digest& expected, std::string_view presented) {
    const Digest got = Sha256(presented);
    return CRYPTO_memcmp(expected.data(), got.data(), expected.size()) == 0;
}

}  // namespace

Handler RequireAdminToken(std::string token, Handler handler) {
    // Hashed once and shared by all copies of the handler; the closure keeps the digest, not the
    // token.
    auto expected = std::make_shared<const Digest>(Sha256(token));
    return [expected, handler = std::move(handler)](const HandlerContext& ctx) -> boost::asio::awaitable<HttpResponse> {
        const auto header = ctx.request.find(http::field::authorization);
        const std::string_view presented =
            header == ctx.request.end() ? std::string_view() : accounts::BearerToken(header->value());
        // A missing header and an empty token both end here, so nothing empty is ever compared.
        if (presented.empty() || !SameToken(*expected, presented)) {
            HttpResponse refused =
                MakeResponse(ctx.request, http::status::unauthorized, "text/plain; charset=utf-8", "unauthorized\n");
            refused.set(http::field::www_authenticate, "Bearer");
            co_return refused;
        }
        co_return co_await handler(ctx);
    };
}

void GuardAdminRoutes(httpserver::Router& admin, const std::string& token) {
    if (token.empty()) {
        return;
    }
    admin.WrapHandlers([&token](const std::string& path, Handler handler) {
        if (path == "/healthz" || path == "/readyz") {
            return handler;
        }
        return RequireAdminToken(token, std::move(handler));
    });
}

bool IsLoopbackListen(const httpserver::ListenAddress& address) {
    boost::system::error_code ec;
    const auto ip = boost::asio::ip::make_address(address.host, ec);
    if (ec) {
        return false;  // every interface, or not an address at all
    }
    if (ip.is_v6() && ip.to_v6().is_v4_mapped()) {
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, ip.to_v6()).is_loopback();
    }
    return ip.is_loopback();
}

}  // namespace service
