// The clock's wait counters: every wait adds to the requested total, and
// waits too short to sleep (up to 1 ms) also to the short-wait total; long
// real waits keep lasting at least their time while the sleep margin adapts.
#include <gtest/gtest.h>

#include <ctime>

#include "platform/clock.h"
#include "support.h"

using namespace testing_support;

namespace {

class WaitCounters : public ::testing::Test {
 protected:
  void SetUp() override { reset_all_state(); }
  void TearDown() override { reset_all_state(); }
};

TEST_F(WaitCounters, ShortWaitsAreCountedApartFromLongOnes) {
  const struct {
    uint64_t ns;
    bool short_wait;
  } cases[] = {{0, true}, {5030, true}, {1000000, true}, {1000001, false}, {20000000, false}};
  plat::set_virtual_clock(true);
  for (const auto& c : cases) {
    const uint64_t requested = plat::total_requested_wait_ns();
    const uint64_t short_waits = plat::total_short_wait_ns();
    plat::wait_ns(c.ns);
    EXPECT_EQ(plat::total_requested_wait_ns() - requested, c.ns) << c.ns;
    EXPECT_EQ(plat::total_short_wait_ns() - short_waits, c.short_wait ? c.ns : 0) << c.ns;
  }
}

uint64_t monotonic_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

TEST_F(WaitCounters, RepeatedLongRealWaitsEachLastAtLeastTheirTime) {
  // Long waits of different lengths in a row: the first ones teach the
  // sleep margin this machine's wake-up lateness; none may end early.
  for (int i = 0; i < 12; ++i) {
    const uint64_t ns = (i % 3 == 0) ? 1500000 : (i % 3 == 1 ? 8000000 : 2000000);
    const uint64_t start = monotonic_ns();
    plat::wait_ns(ns);
    EXPECT_GE(monotonic_ns() - start, ns) << i;
  }
}

}  // namespace
