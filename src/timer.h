// Delays counted in ticks of the programming timer.
#pragma once
#include <cstdint>

// Ticks per millisecond: one tick is about 0.84 us.
constexpr uint32_t TICKS_PER_MS = 1194;

// Waits count ticks (0 waits nothing). Real time on hardware, simulated time
// when the simulated circuit is the port.
void delay_ticks(uint32_t count);
