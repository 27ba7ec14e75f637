// Allocation-failure runs: an operation runs with its k-th plug-in
// allocation failing, for k = 1, 2, ... until a run makes no more
// allocations than k - 1. The development host's counting operators inject
// the failure; this executable's code counts as the plug-in's while the
// fixture is set up. While a failure is armed only plug-in code may run, so
// an operation gathers its outcome in plain variables and answers whether
// it was consistent.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>

#include "devhost/Allocation.h"

namespace devhost {
namespace testing {

struct Torture {
  int inconsistent = -1;  // first k with an inconsistent outcome
  int runs = 0;
  uint64_t leakedBlocks = 0;

  template <class Op>
  void Run(Op op) {
    namespace alloc = devhost::alloc;
    const uint64_t live = alloc::PluginStats().liveBlocks;
    for (int k = 1; k < 256; ++k) {
      const uint64_t injected = alloc::PluginStats().injectedFailures;
      alloc::FailPluginAllocation(static_cast<uint64_t>(k));
      const bool consistent = op();
      alloc::ClearPluginAllocationFailure();
      ++runs;
      if (!consistent && inconsistent < 0) inconsistent = k;
      if (alloc::PluginStats().injectedFailures == injected) break;  // every allocation done
    }
    leakedBlocks = alloc::PluginStats().liveBlocks - live;
  }
};

// Code linked into the test executable counts as the plug-in's while a test
// of this fixture runs.
class AllocationFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!devhost::alloc::Available()) GTEST_SKIP() << "needs the counting host operators";
    ASSERT_TRUE(devhost::alloc::RegisterPluginModule(&anchor_));
  }
  void TearDown() override {
    devhost::alloc::ClearPluginAllocationFailure();
    devhost::alloc::UnregisterPluginModule(&anchor_);
  }
  static void Expect(const Torture& t) {
    EXPECT_GT(t.runs, 1) << "no allocation was ever failed";
    EXPECT_EQ(t.inconsistent, -1) << "inconsistent outcome when allocation " << t.inconsistent
                                  << " failed";
    EXPECT_EQ(t.leakedBlocks, 0u);
  }
  static inline int anchor_ = 0;
};

}  // namespace testing
}  // namespace devhost
