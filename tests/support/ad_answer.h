#pragma once
// Reading the service's answer to an ad request in tests.

#include <gtest/gtest.h>

#include <boost/json/object.hpp>
#include <boost/json/parse.hpp>

#include "tests/support/http_client.h"

namespace testsupport {

/// The "ads" object of a 200 answer to "/ssp_request"; a test failure and an empty object
/// for any other answer.
inline boost::json::object AdsOf(const RawResponse& r) {
    EXPECT_EQ(r.status, 200) << r.body;
    boost::system::error_code ec;
    auto v = boost::json::parse(r.body, ec);
    if (ec || !v.is_object() || !v.as_object().contains("ads")) {
        ADD_FAILURE() << r.body;
        return {};
    }
    return v.at("ads").as_object();
}

}  // namespace testsupport
