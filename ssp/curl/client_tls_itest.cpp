#include <gtest/gtest.h>

#include <boost/asio/ssl/context.hpp>
#include <cstdlib>
#include <string>

#include "ssp/curl/client.h"
#include "ssp/curl/curl_error.h"
#include "ssp/curl/mock_dsp.h"

namespace curl {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Needs the self-signed localhost certificate that scripts/test provides.
TEST(ClientTls, VerifiesPeersAgainstTheTrustedRoots) {
    const char* dir = std::getenv("ORVANE_TEST_TLS_DIR");
    if (dir == nullptr) {
        GTEST_SKIP() << "ORVANE_TEST_TLS_DIR not set";
    }
    const std::string chain = std::string(dir) + "/fullchain.pem";
    asio::ssl::context tls(asio::ssl::context::tls_server);
    tls.use_certificate_chain_file(chain);
    tls.use_private_key_file(std::string(dir) + "/privkey.pem", asio::ssl::context::pem);
    asio::io_context ctx;
    testing::MockDsp dsp(ctx, testing::StandardRoute, tls);
    testing::RunTest(ctx, [&]() -> asio::awaitable<void> {
        Options options;
        options.timeout = 5s;
        // A certificate no system root vouches for is refused.
        Response refused = co_await Get(dsp.Url("/ok"), options);
        EXPECT_EQ(refused.failed, Stage::kTransport);
        EXPECT_EQ(refused.error, MakeError(CURLE_PEER_FAILED_VERIFICATION)) << refused.error_text;
        // Trusted explicitly, the same server answers over TLS.
        Options trusted = options;
        trusted.ca_file = chain;
        Response ok = co_await Get(dsp.Url("/gzip"), trusted);
        EXPECT_TRUE(ok.ok()) << ok.error_text;
        EXPECT_EQ(ok.body, R"({"id":"gz"})");
        // The handle that trusted it goes back to the system roots.
        Response again = co_await Get(dsp.Url("/ok"), options);
        EXPECT_EQ(again.error, MakeError(CURLE_PEER_FAILED_VERIFICATION)) << again.error_text;
    });
}

}  // namespace
}  // namespace curl
