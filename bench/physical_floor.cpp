#include "bench/physical_floor.h"

#include <algorithm>

namespace bench {
namespace {

constexpr uint64_t MS = 1000000;
// The chip's fastest edge: data setup and hold around the falling edge,
// 100 ns each (the programming specifications' minimums).
constexpr uint64_t CHIP_EDGE_NS = 100;
// A PC port's or GPIO line's edge: one register write (one line update) and
// the shortest wait the system's timer has, one tick of 1/1194 ms. A real
// parallel port's write itself takes about 1 us.
constexpr uint64_t TICK_EDGE_NS = 1000000 / 1194;
// The adapter's bit-bang clock: 1 us per pin state.
constexpr uint64_t FTDI_STEP_NS = 1000;
constexpr uint64_t FTDI_TRANSFER_STATES = 32768;

bool has(const sim::Device& d, int command) { return (d.known_commands >> command) & 1u; }
bool latched(const sim::Device& d) { return has(d, sim::command::chip_erase); }

// One write of a program word (or latch block) after an erase: command 8
// (erase and write) on the word-by-word families, whose program-only cycle
// (0x18: 4 ms on the 84A and 87x, 8 on the 62x) this floor leaves out as
// their programming does; the block write (0x18..0x17) on the latched ones.
uint64_t code_write_ms(const sim::Device& d) { return d.program_ms; }

// One data EEPROM byte after an erase.
uint64_t data_write_ms(const sim::Device& d) {
  if (d.family == sim::Family::pic16f87xa) return d.erase_write_ms;  // command 8 only
  if (d.data_ms > 0) return d.data_ms;
  return code_write_ms(d);  // command 8
}

// The erase cycles that leave program and data memory blank: one chip erase,
// or a bulk erase of each memory (the 1-7-8 sequence where the chip has no
// bulk erase commands).
uint64_t erase_ms(const sim::Device& d, int& cycles) {
  if (latched(d)) {
    cycles = 1;
    return d.erase_ms;
  }
  cycles = 2;
  if (has(d, sim::command::bulk_erase_program)) return 2ULL * d.erase_ms;
  return 2ULL * (d.setup_erase_ms > 0 ? d.setup_erase_ms : d.erase_ms);
}

}  // namespace

PhysicalFloor physical_floor(const sim::Device& d, FloorLines lines, uint64_t rtt_ns) {
  PhysicalFloor f;
  int erase_cycles = 0;
  uint64_t cycles_ms = erase_ms(d, erase_cycles);
  const uint64_t latch = std::max<uint64_t>(1, d.latch_words);
  const uint64_t code_writes = (d.code_words + latch - 1) / latch;
  const uint64_t id_writes = (4 + latch - 1) / latch;
  cycles_ms += code_writes * code_write_ms(d);
  cycles_ms += static_cast<uint64_t>(d.data_bytes) * data_write_ms(d);
  cycles_ms += id_writes * code_write_ms(d);
  // The configuration word(s): the 87xA writes them with command 8 only.
  const uint64_t config_ms = d.family == sim::Family::pic16f87xa ? d.erase_write_ms : code_write_ms(d);
  cycles_ms += d.config_words * config_ms;
  f.cycles_ns = cycles_ms * MS;

  // Clocks: every word loaded once (Load command 6 + data frame 16) and
  // stepped past (Increment 6), then verified once (Read 6 + read frame 16 +
  // Increment 6); each write's commands (8, or 0x18 and 0x17 where the
  // programmer ends the cycle); each erase's command pair.
  const uint64_t words = d.code_words + d.data_bytes + 4 + d.config_words;
  const uint64_t writes = code_writes + d.data_bytes + id_writes + d.config_words;
  const bool ended_by_programmer = has(d, sim::command::end_programming);
  const uint64_t clocks = words * (28 + 28) + writes * (ended_by_programmer ? 12 : 6) +
                          static_cast<uint64_t>(erase_cycles) * 12;
  const uint64_t edges = 2 * clocks;
  switch (lines) {
    case FloorLines::port:
    case FloorLines::gpio: f.traffic_ns = edges * std::max(CHIP_EDGE_NS, TICK_EDGE_NS); break;
    case FloorLines::ftdi: {
      f.traffic_ns = edges * std::max(CHIP_EDGE_NS, FTDI_STEP_NS);
      // The whole job as one stream of pin states (the cycles as repeated
      // states), sent in full transfers.
      const uint64_t states = edges + f.cycles_ns / FTDI_STEP_NS;
      f.trips = (states + FTDI_TRANSFER_STATES - 1) / FTDI_TRANSFER_STATES;
      f.trips_ns = f.trips * rtt_ns;
      break;
    }
  }
  return f;
}

}  // namespace bench
