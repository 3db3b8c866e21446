// A simulated chip in its socket, as every simulated programmer shares it:
// the chip, its state file and lock, the simulated clock and the trace. The
// register circuit of the PC ports (sim.h), the simulated GPIO chip and the
// simulated USB adapter each put their own lines in front of one Bench.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "sim/chip.h"
#include "sim/state_file.h"
#include "sim/trace.h"

namespace sim {

// The ZQSIM* settings as texts; the program's configuration reads them.
struct Settings {
  std::string state_path;  // ZQSIM: the chip's state file
  std::string device;      // ZQSIMDEV: "84", "877A", ...; empty = 16F84
  std::string faults;      // ZQSIMFAULT
  std::string trace;       // ZQSIMTRACE: a text trace, or a VCD when it ends in .vcd
  std::string time_mode;   // ZQSIMTIME: "real", "virtual" or empty (virtual)
};

class Bench {
 public:
  // Locks and loads the state file (creating it for an erased chip), picks
  // the device and faults, starts the simulated clock and opens the trace
  // with "zot simulated circuit: <device> on <where>" as its header. nullptr
  // with error on failure.
  static std::unique_ptr<Bench> open(const Settings& settings, const std::string& where,
                                     std::string& error);
  // Ends the simulation at time t: a cycle under way completes while the
  // chip stays powered.
  void finish_chip(uint64_t t);
  // Then writes the trace's summary (with the lines' own violations) and
  // final_line, and saves the state file; a failed save is kept as
  // save_error().
  void close(uint64_t t, const std::string& final_line, uint64_t extra_violations);
  ~Bench();

  Chip& chip() { return *chip_; }
  const Device& device() const { return *device_; }
  Trace* trace() { return trace_.get(); }
  uint64_t start_ns() const { return start_ns_; }
  const std::string& path() const { return settings_.state_path; }
  const std::string& save_error() const { return save_error_; }

 private:
  Bench() = default;
  Settings settings_;
  const Device* device_ = nullptr;
  StateLock lock_;
  std::unique_ptr<Chip> chip_;
  std::unique_ptr<Trace> trace_;
  uint64_t start_ns_ = 0;
  bool closed_ = false;
  std::string save_error_;
};

// The device ZQSIMDEV names (empty: the 16F84); nullptr with error.
const Device* choose_device(const std::string& text, std::string& error);

}  // namespace sim
