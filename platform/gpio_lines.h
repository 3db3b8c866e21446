// The programmer on GPIO lines (a Raspberry Pi's header and the like): the
// ZQGPIO description of the circuit and the io::Lines back-end that drives
// it through the libgpiod call table (platform/gpio.h).
//
// ZQGPIO is the chip, a colon, then signals and flags separated by commas:
//   gpiochip0:vdd=24,mclr=~4,clk=17,data=27,pgm=23,run
// The chip by name (gpiochip0), /dev path or label. Signals vdd, mclr (or
// vpp), clk, out, in, data (OUT and IN on one line, turned to input for
// read frames), pgm and read, each on a line given by offset or by the
// chip's line name (GPIO17); "~" before the line makes the signal true when
// the line is low. Flags: run (the circuit can let the chip run) and ask
// (confirmation prompts).
#pragma once
#include <memory>
#include <string>

#include "io/lines.h"

namespace plat {

// One signal's line as ZQGPIO names it.
struct GpioLineSpec {
  bool present = false;
  bool by_name = false;  // a line name, looked up in the chip at open
  unsigned offset = 0;
  std::string name;
  bool active_low = false;  // "~": the signal is true when the line is low
  std::string text() const;  // "17", "~GPIO4"
};

struct GpioSpec {
  std::string chip;  // name, /dev path or label
  GpioLineSpec lines[io::SIGNAL_COUNT];  // indexed by io::Signal
  bool data = false;  // OUT and IN are one bidirectional line
  bool run = false;   // the circuit can let the chip run
  bool ask = false;   // confirmation prompts

  const GpioLineSpec& line(io::Signal s) const { return lines[static_cast<int>(s)]; }
  bool has(io::Signal s) const { return line(s).present; }
  // Whether the chip can be read back (IN on its own line or on data).
  bool can_read() const { return has(io::Signal::in); }
};

// Parses ZQGPIO's text. On failure error is one line saying what is wrong,
// starting "ZQGPIO: ".
bool parse_gpio_spec(const std::string& text, GpioSpec& spec, std::string& error);

// Whether the circuit has the lines a job needs: CLK and OUT always, IN when
// the job reads the chip. error as for parse_gpio_spec.
bool check_gpio_spec(const GpioSpec& spec, bool reads, std::string& error);

// Opens the chip through the GPIO call table in use and requests every
// signal's line once, consumer "zot": outputs at their false levels, IN as
// input. nullptr with error (naming the chip or the line, and a line's
// other consumer) on failure, or when the program was built without GPIO
// support. The lines are released, at the levels last committed, when the
// object is destroyed.
std::unique_ptr<io::Lines> open_gpio_lines(const GpioSpec& spec, std::string& error);

}  // namespace plat
