#include "platform/clock.h"

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace plat {
namespace {

// Waits up to SLEEP_ABOVE_NS are spun whole. Longer ones sleep until a
// margin before the deadline and spin the rest, because a sleep wakes up
// late: tens of microseconds on an idle PC (timer slack), up to a
// millisecond or more on a busy or virtual machine.
constexpr uint64_t SLEEP_ABOVE_NS = 1000000;

// The margin follows the lateness this process sees, aiming past its 99th
// percentile: a wake-up later than the margin widens it at once (to that
// lateness plus a guard, or by half, whichever is more); every punctual one
// narrows it by 1/512. The balance is one late wake-up in about two hundred.
constexpr uint64_t MARGIN_START_NS = 200000;
constexpr uint64_t MARGIN_MIN_NS = 20000;
constexpr uint64_t MARGIN_MAX_NS = 2000000;  // at most 2 ms spun per wait
constexpr uint64_t MARGIN_GUARD_NS = 10000;
uint64_t spin_margin = MARGIN_START_NS;

// The CPU share a run may spend: between long waits the process is busy
// (the edges are spun whole), so a long wait spins only while the time
// since the previous long wait plus its own spin stay within this share of
// the time both take. With short cycles the edges use the share up: the
// wait then sleeps to its deadline and may end late by the wake-up's
// lateness, never early.
constexpr uint64_t CPU_SHARE_PERCENT = 10;
uint64_t last_long_wait_end = 0;  // real time; 0: none yet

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

void learn_lateness(uint64_t late_ns) {
  if (late_ns > spin_margin) {
    spin_margin = std::min(MARGIN_MAX_NS,
                           std::max(late_ns + MARGIN_GUARD_NS, spin_margin + spin_margin / 2));
  } else {
    spin_margin = std::max(MARGIN_MIN_NS, spin_margin - spin_margin / 512);
  }
}

// The spin a long wait that began at start may afford under the CPU share.
uint64_t spin_budget(uint64_t ns, uint64_t start) {
  const uint64_t busy = last_long_wait_end != 0 && start > last_long_wait_end
                            ? start - last_long_wait_end
                            : 0;
  const uint64_t allowed = (busy + ns) / 100 * CPU_SHARE_PERCENT;
  return allowed > busy ? allowed - busy : 0;
}

// Sleeps through a long wait but for its margin. The margin never exceeds an
// eighth of the wait nor the CPU share: with a short programming cycle on a
// machine that wakes up late, punctuality costs time rather than most of a
// core.
void sleep_most_of(uint64_t ns, uint64_t start, uint64_t deadline) {
  if (ns <= SLEEP_ABOVE_NS) return;
  const uint64_t spin = std::min({spin_margin, ns / 8, spin_budget(ns, start)});
  const uint64_t wake = deadline - spin;
  sleep_until(wake);
  const uint64_t now = real_now_ns();
  learn_lateness(now > wake ? now - wake : 0);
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
  const uint64_t start = real_now_ns();
  const uint64_t deadline = start + ns;
  sleep_most_of(ns, start, deadline);
  uint64_t now = real_now_ns();
  while (now < deadline) {
    cpu_relax();
    now = real_now_ns();
  }
  if (ns > SLEEP_ABOVE_NS) last_long_wait_end = now;
}

void set_virtual_clock(bool on) { virtual_on = on; }
bool virtual_clock() { return virtual_on; }
int64_t clock_seconds() { return static_cast<int64_t>(now_ns() / 1000000000ULL); }
uint64_t total_requested_wait_ns() { return requested; }
uint64_t total_short_wait_ns() { return requested_short; }

}  // namespace plat
