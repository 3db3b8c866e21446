// The programmer's signals as the serial programming link sees them: seven
// lines, each asserted (its true state) or not, whatever pins, registers,
// GPIO lines or USB bits carry them. A back-end records levels, puts them on
// the lines together when asked, samples IN, and waits.
//
// Samples are requested, then collected: a back-end that batches (an FTDI
// chip in synchronous bit-bang mode answers only after a transfer) queues
// many edges and many samples in one go and answers when a result is needed.
// A back-end that reads at once simply answers its requests immediately.
#pragma once
#include <cstdint>
#include <string>

namespace io {

enum class Signal : uint8_t { out, clk, in, vdd, mclr, pgm, read };
constexpr int SIGNAL_COUNT = 7;
const char* signal_name(Signal s);  // "OUT", "CLK", "IN", "VDD", "MCLR", "PGM", "READ"

// One requested sample of IN.
using SampleId = uint32_t;

class Lines {
 public:
  virtual ~Lines() = default;
  // Whether the circuit has a line for the signal that the back-end drives
  // (for IN: reads).
  virtual bool has(Signal s) const = 0;
  // Records the level s takes at the next commit. Nothing moves yet.
  virtual void set(Signal s, bool asserted) = 0;
  // The level last recorded for s (by set, whether committed or not); on
  // the PC connector a signal without a pin reads as asserted: it stands
  // where it is asked to be.
  virtual bool recorded(Signal s) const = 0;
  // Puts every recorded level on the lines in one update.
  virtual void commit() = 0;
  // Requests a sample of IN as the lines stand now (after the last commit
  // and any wait since).
  virtual SampleId request_in() = 0;
  // The sample's level: true when IN is high (a circuit without IN reads
  // high). A batching back-end sends what it has queued first.
  virtual bool collect(SampleId id) = 0;
  // Sends whatever is queued; every requested sample is then known.
  virtual void flush() {}
  // How many words' read frames a caller may queue before it collects the
  // first: commits and samples of a back-end deeper than 1 wait in a queue
  // until a collect, a flush or a long wait sends them, so that one transfer
  // carries them all. 1: each sample is answered at once.
  virtual int depth() const { return 1; }
  // Waits ticks of 1/1194 ms from the last update. Returns false when the
  // back-end leaves the wait to the caller's timer (the simple case).
  virtual bool wait(uint32_t ticks) {
    (void)ticks;
    return false;
  }
  // Where the signal is, for the hardware test mode: "D0 (2)", "line 17
  // (GPIO17)"; empty when the circuit has none.
  virtual std::string where(Signal s) const = 0;
  // The device behind the lines, for messages ("/dev/parport0").
  virtual std::string device() const = 0;
  // The first failed access since opening, naming the device and the
  // reason; empty while all went well.
  virtual std::string fault() const { return {}; }
};

}  // namespace io
