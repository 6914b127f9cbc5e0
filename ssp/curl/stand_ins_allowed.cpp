// The client tests call stand-in DSPs on 127.0.0.1, which the default
// destination policy refuses: every test starts with them allowed.

#include <gtest/gtest.h>

#include "ssp/curl/mock_dsp.h"

namespace {

class StandInsAllowed : public ::testing::Environment {
  public:
    void SetUp() override { curl::testing::AllowStandIns(); }
};

[[maybe_unused]] const ::testing::Environment* const kStandInsAllowed =
    ::testing::AddGlobalTestEnvironment(new StandInsAllowed);

}  // namespace
