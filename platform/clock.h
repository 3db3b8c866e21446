// Monotonic time and waits: real, or simulated while the simulated circuit
// runs in virtual time.
#pragma once
#include <cstdint>

namespace plat {

// Nanoseconds on the monotonic clock (simulated time when virtual).
uint64_t now_ns();
// Waits ns nanoseconds: sleeps through long waits and spins the last stretch;
// in virtual time it only advances the clock.
void wait_ns(uint64_t ns);
// Turns the virtual clock on or off (the simulator turns it on).
void set_virtual_clock(bool on);
bool virtual_clock();
// Whole seconds of the monotonic clock, for elapsed times.
int64_t clock_seconds();
// Sum of all waits requested through wait_ns since the start (benchmarks).
uint64_t total_requested_wait_ns();
// The part of that sum made of waits too short to sleep, which are spun
// whole (benchmarks: the CPU time a run cannot avoid).
uint64_t total_short_wait_ns();

}  // namespace plat
