// A simulated host around the effect under test that checks, at tear-down,
// what every host would: suites released, handles balanced, nothing rejected.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hostsim/sim_host.h"
#include "tests/host/entry_under_test.h"

namespace fendri::testing {

class HostTest : public ::testing::Test {
 protected:
  HostTest() : host_(EntryUnderTest()) {}

  void TearDown() override {
    if (host_.in_data().global_data == nullptr)
      host_.in_data().global_data = host_.out_data().global_data;  // set up but not loaded
    if (host_.in_data().global_data != nullptr) {
      host_.knobs() = sim::Knobs{};
      EXPECT_EQ(host_.Unload(), PF_Err_NONE);
    }
    EXPECT_EQ(host_.suites().acquired, host_.suites().released) << "suites left acquired";
    EXPECT_TRUE(host_.suites().errors.empty()) << host_.suites().errors.front();
    EXPECT_EQ(host_.handles().live, 0) << "handles outlive GLOBAL_SETDOWN";
    EXPECT_TRUE(host_.handles().errors.empty()) << host_.handles().errors.front();
    EXPECT_TRUE(host_.callback_errors().empty()) << host_.callback_errors().front();
  }

  template <typename T>
  static std::vector<unsigned char> BytesOf(const T& v) {
    std::vector<unsigned char> b(sizeof v);
    std::memcpy(b.data(), &v, sizeof v);
    return b;
  }

  sim::SimHost host_;
};

}  // namespace fendri::testing
