// delay_ticks: real delays last at least their time, signals do not cut
// them short, and the virtual clock advances by exactly the ticks' time.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/time.h>

#include <atomic>
#include <csignal>
#include <thread>

#include "platform/clock.h"
#include "platform/signals.h"
#include "support.h"
#include "timer.h"

using namespace testing_support;

namespace {

// The wait a count of ticks stands for, rounded up to whole nanoseconds.
uint64_t ticks_ns(uint32_t count) {
  return (static_cast<uint64_t>(count) * 1000000ULL + TICKS_PER_MS - 1) / TICKS_PER_MS;
}

uint64_t real_elapsed_ns(uint32_t count) {
  timespec a{}, b{};
  clock_gettime(CLOCK_MONOTONIC, &a);
  delay_ticks(count);
  clock_gettime(CLOCK_MONOTONIC, &b);
  return static_cast<uint64_t>((b.tv_sec - a.tv_sec) * 1000000000LL + (b.tv_nsec - a.tv_nsec));
}

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override { reset_all_state(); }
  void TearDown() override { reset_all_state(); }
};

struct VirtualCase {
  uint32_t ticks;
  uint64_t ns;
};

TEST_F(TimerTest, VirtualClockAdvancesByExactlyTheTicksTime) {
  const VirtualCase cases[] = {
      {0, 0},
      {1, 838},                       // 837.52 ns, rounded up
      {6, 5026},                      // the default edge spacing
      {1194, 1000000},                // one millisecond
      {32767, 27443049},              // the longest single run of the PC timer
      {32768, 27443887},              // and one tick more
      {59700, 50000000},              // prog_cycle_ms 50
      {1194000, 1000000000},          // power_up_ms 1000
      {4294967295u, 3597125037689u},  // the largest count: no 32-bit overflow
  };
  plat::set_virtual_clock(true);
  for (const VirtualCase& c : cases) {
    const uint64_t before = plat::now_ns();
    const uint64_t requested_before = plat::total_requested_wait_ns();
    delay_ticks(c.ticks);
    EXPECT_EQ(plat::now_ns() - before, c.ns) << c.ticks;
    EXPECT_EQ(plat::total_requested_wait_ns() - requested_before, c.ns) << c.ticks;
  }
}

TEST_F(TimerTest, VirtualClockAddsUpOverManyDelays) {
  plat::set_virtual_clock(true);
  const uint64_t before = plat::now_ns();
  for (int i = 0; i < 1000; ++i) delay_ticks(1194 * 20);
  EXPECT_EQ(plat::now_ns() - before, 20000000000ULL);
}

TEST_F(TimerTest, RealDelayLastsAtLeastItsTime) {
  for (uint32_t ticks : {1u, 6u, 1194u, 2000u, 23880u /* 20 ms */, 29850u /* 25 ms */})
    EXPECT_GE(real_elapsed_ns(ticks), ticks_ns(ticks)) << ticks;
}

std::atomic<int> alarms{0};
void count_alarm(int) { alarms.fetch_add(1); }

TEST_F(TimerTest, SignalsDuringTheSleepDoNotShortenIt) {
  struct sigaction sa {}, old {};
  sa.sa_handler = count_alarm;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no restart: the sleep sees EINTR
  sigaction(SIGALRM, &sa, &old);
  itimerval every_ms{{0, 1000}, {0, 1000}}, off{};
  alarms = 0;
  setitimer(ITIMER_REAL, &every_ms, nullptr);
  const uint32_t ticks = 1194 * 30;
  const uint64_t elapsed = real_elapsed_ns(ticks);
  setitimer(ITIMER_REAL, &off, nullptr);
  sigaction(SIGALRM, &old, nullptr);
  EXPECT_GT(alarms.load(), 0);  // the sleep really was interrupted
  EXPECT_GE(elapsed, ticks_ns(ticks));
}

TEST_F(TimerTest, PendingInterruptDoesNotEndTheWaitEarly) {
  struct sigaction old_int {};
  sigaction(SIGINT, nullptr, &old_int);
  plat::install_interrupt_handlers();
  const pthread_t waiter = pthread_self();
  std::thread sender([waiter] {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    pthread_kill(waiter, SIGINT);
  });
  const uint32_t ticks = 1194 * 40;
  const uint64_t elapsed = real_elapsed_ns(ticks);
  sender.join();
  const bool pending = plat::interrupt_pending();
  sigaction(SIGINT, &old_int, nullptr);
  EXPECT_TRUE(pending);
  EXPECT_GE(elapsed, ticks_ns(ticks));
}

}  // namespace
