// ZQGPIO: the description of a programmer on GPIO lines (a Raspberry Pi's
// header and the like), read apart from the back-end that drives the lines
// (platform/gpio_lines.h).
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
  // The word ZQGPIO gives the signal as: "data" for OUT and IN on one line,
  // else the signal's name in lower case.
  std::string word(io::Signal s) const;
};

// Parses ZQGPIO's text. On failure error is one line saying what is wrong,
// starting "ZQGPIO: ", with the text's control characters escaped.
bool parse_gpio_spec(const std::string& text, GpioSpec& spec, std::string& error);

// Whether the circuit has the lines a job needs: CLK and OUT always, IN when
// the job reads the chip. error as for parse_gpio_spec.
bool check_gpio_spec(const GpioSpec& spec, bool reads, std::string& error);

}  // namespace plat
