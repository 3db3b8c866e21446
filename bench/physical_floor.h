// The physical floor of a full erase, program and verify: what the chip and
// the programmer's kind of lines allow at the least, whatever the program's
// own recipe. Taken from the simulator's silicon table (sim/silicon.h), not
// from the program's device table.
#pragma once
#include <cstdint>

#include "sim/silicon.h"

namespace bench {

enum class FloorLines {
  port,  // a PC port: one register write per edge
  gpio,  // GPIO lines: one line update per edge
  ftdi,  // an FTDI adapter: one pin state per edge at its clock, batched in transfers
};

struct PhysicalFloor {
  uint64_t cycles_ns = 0;   // the chip's minimum times of the cycles the job needs
  uint64_t traffic_ns = 0;  // the clocks no correct run can leave out, at the fastest edge
  uint64_t trips = 0;       // round trips a batching programmer cannot avoid
  uint64_t trips_ns = 0;
  uint64_t total_ns() const { return cycles_ns + traffic_ns + trips_ns; }
};

// The floor of a full image (every program word, data byte, ID and
// configuration word) on the chip d; rtt_ns: one round trip (FTDI).
PhysicalFloor physical_floor(const sim::Device& d, FloorLines lines, uint64_t rtt_ns);

}  // namespace bench
