// Delays counted in ticks of 1/1194 ms, waited on the monotonic clock (or
// on the simulated clock while the simulated circuit runs in virtual time).
//
// The PC's interval timer is never touched: the kernel owns it. The old
// timer's steps of clearing and restoring the interrupt flag around its
// port accesses have no counterpart here and are left out; a wait on the
// monotonic clock needs no protection from interrupts.
#include "timer.h"

#include "platform/clock.h"

void delay_ticks(uint32_t count) {
  if (count == 0) return;
  // 64-bit, rounded up: a delay is never shorter than its ticks, and long
  // counts add up exactly (no runs of limited length to split into).
  const uint64_t ns = (static_cast<uint64_t>(count) * 1000000ULL + TICKS_PER_MS - 1) / TICKS_PER_MS;
  plat::wait_ns(ns);
}
