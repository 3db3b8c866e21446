// What the simulated circuit records of a run: a readable text trace, or a
// Value Change Dump of the chip's lines for a waveform viewer.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "sim/chip.h"

namespace sim {

// The lines at the chip at one moment.
struct LineLevels {
  bool vdd = false;
  bool mclr_high = false;  // MCLR at VDD or at the programming voltage
  bool vpp = false;        // MCLR at the programming voltage
  bool pgm = false;
  bool rb6 = false;
  int rb7_programmer = 1;  // the programmer's drive: 0 low, 1 high, -1 none (no OUT line)
  int rb7_chip = -1;       // the chip's drive: 0 low, 1 high, -1 released
  bool rb7 = true;         // the line itself (wired-AND, pulled high)
  bool in = true;          // the IN signal the programmer reads
  ChipState state = ChipState::off;
};

// The lines as the chip sees them at time t; programmer_drives: the
// programmer drives RB7 now (it has an OUT line that is not turned to input).
// IN is taken as RB7 itself; a circuit that gates it sets in afterwards.
LineLevels levels_of(const Chip& chip, uint64_t t, bool programmer_drives);

class Trace {
 public:
  virtual ~Trace() = default;
  virtual void port_access(uint64_t, bool /*write*/, const std::string& /*reg*/,
                           uint16_t /*address*/, uint8_t /*value*/, const std::string& /*lines*/) {}
  // A GPIO line operation of the simulated gpiochip, as text.
  virtual void line_access(uint64_t, const std::string& /*text*/) {}
  virtual void chip_event(uint64_t, EventKind, const std::string&) {}
  // A change the port's driver makes by itself (at open and close).
  virtual void kernel_event(uint64_t, const std::string&) {}
  // The lines at time t; levels_later announces a change that happens by
  // itself at a later time (the chip's output after its data-out delay) and
  // is dropped when anything else happens first.
  virtual void levels(uint64_t, const LineLevels&) {}
  virtual void levels_later(uint64_t, const LineLevels&) {}
  virtual void finish(uint64_t, const std::string& /*summary*/, const std::string& /*final_line*/) {}
};

// A text trace when path does not end in ".vcd", else a VCD. Times are
// shown from start_ns. nullptr with error when the file cannot be written.
std::unique_ptr<Trace> open_trace(const std::string& path, const std::string& header,
                                  uint64_t start_ns, std::string& error);

}  // namespace sim
