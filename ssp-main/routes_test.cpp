/*
 * Checks the route table through the router's decision alone, with no request sent: the
 * verification path is unknown while the token is empty and handled once it is set.
 */
#include "ssp-main/routes.h"

#include <gtest/gtest.h>

namespace {

using Kind = httpserver::RouteDecision::Kind;

TEST(Routes, VerificationRoutesOnlyWithToken) {
    config::ServiceConfig cfg;
    httpserver::Router without;
    service::RegisterRoutes(without, cfg);
    EXPECT_EQ(without.Decide("GET", "/loaderio-").kind, Kind::kNotFound);
    cfg.LoaderioToken = "0123456789abcdef0123456789abcdef";
    httpserver::Router with;
    service::RegisterRoutes(with, cfg);
    EXPECT_EQ(with.Decide("GET", "/loaderio-0123456789abcdef0123456789abcdef.txt").kind, Kind::kHandle);
}

}  // namespace
