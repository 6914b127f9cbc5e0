/*
 * Decodes JSON bodies into requests, validates them and compares the message of the first error,
 * so the tests cover decoding and validation as one path. An empty message stands for a request
 * that passes.
 */
#include "ssp/validate/validate.h"

#include <gtest/gtest.h>

#include "ssp/customapi/decode.h"

namespace {

// Validation as the endpoint sees it: the decoded body, then the first message.
std::string FirstMessage(const char* body) {
    auto req = customapi::DecodeRequest(body);
    EXPECT_TRUE(req.has_value()) << body;
    // EXPECT_TRUE records a failure but lets the function go on, so this return keeps the empty
    // result from being dereferenced below.
    if (!req) {
        return "undecodable";
    }
    auto errors = validate::ValidateRequest(*req);
    EXPECT_LE(errors.size(), 1u);
    return errors.empty() ? "" : errors.front().message();
}

// Bodies with several faults pin down the order of the checks: the one with a zero tmax, an empty
// imp list and no id must report only the missing id. In the row with two impressions, the first
// one passes by itself in another row, so the second is what fails the request.
TEST(ValidateRequest, MessagesAndOrder) {
    const struct {
        const char* body;
        const char* message;
    } cases[] = {
        {"{}", "CustomRequest: request ID missing"},
        {"null", "CustomRequest: request ID missing"},
        {R"({"tmax":0,"imp":[]})", "CustomRequest: request ID missing"},
        {R"({"id":"r"})", "CustomRequest: tmax missing"},
        {R"({"id":"r","tmax":0,"imp":[{"id":"1"}]})", "CustomRequest: tmax missing"},
        {R"({"id":"r","tmax":-1,"imp":[{"id":"1"}]})", ""},
        {R"({"id":"r","tmax":100})", "CustomRequest: request has no impressions"},
        {R"({"id":"r","tmax":100,"imp":[]})", "CustomRequest: request has no impressions"},
        {R"({"id":"r","tmax":100,"imp":[{"id":"1"}]})", ""},
        {R"({"id":"r","tmax":100,"imp":[{"id":"1","banner":{},"video":{"mimes":["v"],"protocol":2}}]})",
         "CustomRequest: impression Format Error"},
        {R"({"id":"r","tmax":100,"imp":[{"id":"1","banner":{},"audio":{}}]})", ""},
        {R"({"id":"r","tmax":100,"imp":[{"id":"1","video":{"mimes":["video/mp4"],"protocol":2}}]})", ""},
        {R"({"id":"r","tmax":100,"imp":[{"id":"1","video":{"mimes":["video/mp4"]}}]})",
         "CustomRequest: impression Format Error"},
        {R"({"id":"r","tmax":100,"imp":[{"id":"1","video":{"protocols":[2]}}]})",
         "CustomRequest: impression Format Error"},
        {R"({"id":"r","tmax":100,"imp":[{"id":"1"},{"banner":{}}]})",
         "CustomRequest: impression Format Error"},
        {R"({"id":"r","tmax":100,"imp":[{"id":"1"}],"dsp":[]})", ""},
        // Nothing else is looked at.
        {R"({"id":"r","tmax":100,"imp":[{"id":"1"}],"site":{},"dsp":[{}],"user":{"yob":-5}})", ""},
    };
    // The body is printed on failure, since several rows share a message.
    for (const auto& c : cases) {
        EXPECT_EQ(FirstMessage(c.body), c.message) << c.body;
    }
}

}  // namespace
