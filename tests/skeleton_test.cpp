#include <gtest/gtest.h>

#include "support.h"

using namespace testing_support;

// The test harness itself: the exit hook and the binary runner work.
TEST(Harness, BinaryRunsAndReportsItsStatus) {
  RunResult r = run_zot({"-p"});
  EXPECT_GE(r.status, 0);
  EXPECT_TRUE(r.err.empty());
}
