#include "platform/clock.h"

#include <cerrno>
#include <ctime>

namespace plat {
namespace {

// Waits longer than this sleep first; the last SPIN_NS are spun, because a
// sleep overshoots its wake-up time by tens of microseconds.
constexpr uint64_t SLEEP_ABOVE_NS = 1000000;
constexpr uint64_t SPIN_NS = 200000;

bool virtual_on = false;
uint64_t virtual_now = 0;
uint64_t requested = 0;
uint64_t requested_short = 0;

uint64_t real_now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ULL + static_cast<uint64_t>(ts.tv_nsec);
}

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Sleeps until the absolute monotonic time. A signal only interrupts the
// sleep; it is resumed towards the same deadline, so it neither shortens nor
// lengthens the wait.
void sleep_until(uint64_t when_ns) {
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(when_ns / 1000000000ULL);
  ts.tv_nsec = static_cast<long>(when_ns % 1000000000ULL);
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
  }
}

}  // namespace

uint64_t now_ns() { return virtual_on ? virtual_now : real_now_ns(); }

void wait_ns(uint64_t ns) {
  requested += ns;
  if (ns <= SLEEP_ABOVE_NS) requested_short += ns;
  if (virtual_on) {
    virtual_now += ns;
    return;
  }
  if (ns == 0) return;
  const uint64_t deadline = real_now_ns() + ns;
  if (ns > SLEEP_ABOVE_NS) sleep_until(deadline - SPIN_NS);
  while (real_now_ns() < deadline) cpu_relax();
}

void set_virtual_clock(bool on) { virtual_on = on; }
bool virtual_clock() { return virtual_on; }
int64_t clock_seconds() { return static_cast<int64_t>(now_ns() / 1000000000ULL); }
uint64_t total_requested_wait_ns() { return requested; }
uint64_t total_short_wait_ns() { return requested_short; }

}  // namespace plat
