// A simulated gpiochip with the simulated chip wired to its lines, standing
// behind the GPIO call table (platform/gpio.h) as the kernel's GPIO
// character device (uAPI v2): the program's own GPIO back-end runs against
// it unchanged.
//
// The chip has 54 lines named GPIO0 to GPIO53, like a Raspberry Pi's. The
// simulator reads the ZQGPIO text itself to know the circuit: which line
// reaches VDD, MCLR (at the programming voltage when true), PGM, RB6 (clk),
// RB7 (out drives it, in reads it, data does both) and READ (which lets IN
// see RB7 in a circuit with separate OUT and IN lines); "~" puts an
// inverting stage between line and signal. A line nobody drives sits at its
// pull level, as the kernel's gpio-sim keeps it: low (pull-down) unless the
// line is wired active-low ("~", whose circuit pulls it up) or a request's
// bias flag set another pull. A released line returns to that level, so a
// signal that a run leaves true ends when its line is given back. A data
// line driven as an output while the chip drives RB7 is a violation: GPIO
// outputs push and pull, and would fight the chip.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/gpio.h"
#include "sim/bench.h"
#include "sim/chip.h"

namespace sim {

struct GpioWire {
  int offset = -1;  // -1: the circuit has no line for it
  bool active_low = false;
  bool present() const { return offset >= 0; }
};

struct GpioWiring {
  std::string chip;  // as the text names it: name, /dev path or label
  GpioWire vdd, mclr, clk, out, in, pgm, read;
  bool data = false;  // out and in are one line
};

constexpr unsigned SIM_GPIO_LINES = 54;

// Decodes ZQGPIO's text for the simulated circuit; false with error.
bool decode_gpio_wiring(const std::string& text, GpioWiring& wiring, std::string& error);

class SimulatedGpio : public std::enable_shared_from_this<SimulatedGpio> {
 public:
  // Decodes the wiring and opens the bench (state file, lock, trace);
  // nullptr with error on failure.
  static std::shared_ptr<SimulatedGpio> open(const Settings& settings, const std::string& gpio_text,
                                             std::string& error);
  ~SimulatedGpio();

  // A call table that reaches this chip. Closing the last descriptor (the
  // chip's and its line requests') closes the bench and saves the state
  // file; opening the chip again opens the bench afresh.
  plat::GpioOps ops();

  // The chip in the socket while the bench is open; nullptr after.
  Chip* chip();
  const std::string& name() const { return name_; }
  const std::string& label() const { return label_; }
  // A line as the program leaves it: driven as an output, and its level
  // (driven, or its pull level); its pull level (0 or 1).
  bool line_output(unsigned offset) const { return lines_.at(offset).output; }
  int line_level(unsigned offset) const { return lines_.at(offset).level; }
  int line_pull(unsigned offset) const { return lines_.at(offset).pull; }
  const std::string& line_consumer(unsigned offset) const { return lines_.at(offset).consumer; }
  // Line operations (requests, sets, reads, direction changes) so far.
  uint64_t operations() const { return operations_; }
  // "final: VDD=on MCLR=high PGM=low CLK=low DATA=high chip=running"
  std::string final_line() const;
  // Violations of the circuit (a data line fighting the chip); the chip
  // counts its own.
  uint64_t violations() const { return violations_; }
  // Closes the bench now (as closing the last descriptor does).
  void close();

 private:
  struct Line {
    std::string name;
    bool used = false;
    std::string consumer;
    int request = -1;
    bool output = false;
    bool active_low = false;  // as requested: the kernel inverts values
    int level = 0;            // physical: driven, or the pull level
    int pull = 0;             // the level an undriven line sits at
    uint64_t bias = 0;        // the bias flag last requested
  };
  struct Request {
    std::vector<unsigned> offsets;
    bool released = false;
  };

  SimulatedGpio() = default;
  bool open_bench(std::string& error);
  int open_chip(const char* path);
  int close_fd(int fd);
  int chip_ioctl(unsigned long call, void* arg);
  int request_lines(gpio_v2_line_request& request);
  int request_ioctl(int r, unsigned long call, void* arg);
  void configure(unsigned offset, uint64_t flags, int value);
  void release(int r);
  int request_of(int fd) const;
  bool data_turned() const;
  static constexpr int CHIP_FD = 3000;
  static constexpr int FIRST_REQUEST_FD = 4000;
  bool signal_true(const GpioWire& wire) const;
  Pins pins() const;
  bool in_value(uint64_t t);
  int read_line(unsigned offset, uint64_t t);
  void changed(uint64_t t, const std::string& what);
  void check_contention(uint64_t t);
  LineLevels levels(uint64_t t) const;
  std::string pins_text() const;
  void trace(uint64_t t, const std::string& text);

  Settings settings_;
  GpioWiring wiring_;
  std::string text_;
  std::string name_ = "gpiochip0";
  std::string label_ = "zot simulated gpiochip";
  std::vector<Line> lines_;
  std::vector<Request> requests_;
  std::unique_ptr<Bench> bench_;
  int open_chips_ = 0;     // open chip descriptors
  int open_requests_ = 0;  // line requests not yet released
  bool fighting_ = false;
  uint64_t operations_ = 0;
  uint64_t violations_ = 0;
  std::string last_final_;
};

// Opens the simulated gpiochip and installs its call table as the one in
// use, until plat::reset_gpio_ops() or another table replaces it (the table
// keeps the simulator alive). nullptr with error on failure.
std::shared_ptr<SimulatedGpio> open_simulated_gpio(const Settings& settings,
                                                   const std::string& gpio_text,
                                                   std::string& error);
// The simulated gpiochip opened last, while something still holds it
// (tests and benchmarks); nullptr otherwise.
std::shared_ptr<SimulatedGpio> last_simulated_gpio();

}  // namespace sim
