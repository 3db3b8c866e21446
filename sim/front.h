// What the three simulated fronts of a bench (the PC port's circuit, the
// gpiochip, the FTDI adapter) share: one mapping of the programmer's signals
// onto the chip's pins, and its line in the trace. Each front reads its own
// lines (registers and connector pins, GPIO lines, bit-bang bits) into
// FrontSignals; the chip sees the same pins whichever front drives them.
#pragma once
#include <string>

#include "sim/chip.h"

namespace sim {

// One of the programmer's signals as a front reads it from its own lines.
struct FrontSignal {
  bool wired = false;     // the circuit has a line for it
  bool asserted = false;  // the line stands at the signal's true level
};

struct FrontSignals {
  FrontSignal vdd, mclr, pgm, clk, out;
  bool out_drives = false;  // OUT drives RB7 now (wired, and its line an output)
  bool rb7_driven = false;  // the chip is told that the programmer drives RB7, not a pull-up
};

// An unwired VDD is always on and an unwired MCLR sits at VDD; PGM and the
// clock are low unless wired and asserted; RB7 is left high unless OUT drives
// it.
Pins pins_of(const FrontSignals& s);

// "-> VDD=on MCLR=vpp PGM=low CLK=high OUT=low"; out_text, when given, in
// place of OUT's level ("released").
std::string pins_text(const Pins& p, const char* out_text = nullptr);

}  // namespace sim
