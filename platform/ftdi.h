// An FTDI USB adapter (FT232R, FT2232, FT232H ...) in synchronous bit-bang
// mode as the programmer's lines.
//
// ZQFTDI names the adapter and its wiring (docs/ports.md):
//
//   ZQFTDI=[VID:PID][:serial=TEXT | :index=N][:uart]/WIRING
//   WIRING = a signal map:   vdd=D4,mclr=~D2,clk=D0,data=D1[,run][,ask]
//          | a setup string: setup=ROW or setup=STRING (a serial circuit)
//
// In synchronous bit-bang mode the adapter puts one written byte on its
// eight pins per step of its bit-bang clock and returns one byte of the pins
// for every byte written, sampled just before that byte's levels go out. The
// lines therefore queue one byte per commit and send them together when a
// sample is needed, before a wait longer than a transfer, or when the queue
// fills a transfer.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "io/lines.h"

namespace plat {

// ---- The libftdi1 calls, in a replaceable table ------------------------------

using FtdiHandle = void*;

// libftdi's bit-mode values (ftdi_set_bitmode).
constexpr uint8_t FTDI_BITMODE_RESET = 0x00;
constexpr uint8_t FTDI_BITMODE_SYNCBB = 0x04;

// One function per libftdi1 call the back-end makes. Results are libftdi's:
// 0 or a count on success, a negative code on failure.
struct FtdiOps {
  std::function<FtdiHandle()> new_context;        // ftdi_new; nullptr on failure
  std::function<void(FtdiHandle)> free_context;   // ftdi_free
  // module_detach_mode = AUTO_DETACH_REATACH_SIO_MODULE (libftdi 1.5's
  // spelling): ftdi_usb_open detaches the kernel's ftdi_sio driver and
  // ftdi_usb_close attaches it again.
  std::function<void(FtdiHandle)> detach_and_reattach;
  // ftdi_usb_open_desc_index(vendor, product, no description, serial or
  // nullptr, index): -3 not found, -4 cannot open (no permission), -5 cannot
  // claim (busy) ...
  std::function<int(FtdiHandle, int vendor, int product, const char* serial, unsigned index)>
      usb_open;
  std::function<int(FtdiHandle)> usb_close;                          // ftdi_usb_close
  std::function<int(FtdiHandle, uint8_t ms)> set_latency_timer;      // ftdi_set_latency_timer
  std::function<int(FtdiHandle)> purge;                              // ftdi_tcioflush
  std::function<int(FtdiHandle, uint8_t mask, uint8_t mode)> set_bitmode;  // ftdi_set_bitmode
  std::function<int(FtdiHandle, int baud)> set_baudrate;             // ftdi_set_baudrate
  // One USB round trip in synchronous mode: the read of size bytes is
  // submitted first (ftdi_read_data_submit), then the size bytes are written
  // (ftdi_write_data) and the read awaited (ftdi_transfer_data_done), so the
  // chip's small FIFOs drain while they fill. Returns size or a negative code.
  std::function<int(FtdiHandle, const uint8_t* out, uint8_t* in, int size)> exchange;
  std::function<std::string(FtdiHandle)> error_string;              // ftdi_get_error_string
};

// The table in use; the real calls when built with libftdi1, else a table
// with no new_context (opening then says the program lacks FTDI support).
FtdiOps& ftdi_ops();
FtdiOps real_ftdi_ops();
void set_ftdi_ops(FtdiOps ops);
void reset_ftdi_ops();
// Whether the program was built with libftdi1 (ZOT_HAVE_FTDI).
bool ftdi_built_in();

// ---- ZQFTDI -------------------------------------------------------------------

// A signal's bits on the adapter: mask 0 = the circuit has no such line.
struct FtdiPin {
  uint8_t mask = 0;
  bool active_low = false;  // the signal is true when its bits are low
};

struct FtdiSpec {
  std::string text;  // the ZQFTDI text, for messages
  int vendor = 0x0403, product = 0x6001;
  std::string serial;  // empty: any
  unsigned index = 0;  // among the adapters that match
  // Wiring by setup string: the selection as given (a row number or a
  // string), for the caller to resolve; then apply_setup_string.
  std::string setup_selection;
  std::string setup;  // the resolved setup string, once applied
  FtdiPin pins[io::SIGNAL_COUNT];  // indexed by io::Signal
  uint8_t data_bit = 0;  // a bit that is OUT and IN at once: an input during read frames
  uint8_t outputs = 0;   // bit-bang direction mask (1 = output) outside read frames
  uint8_t held_high = 0; // spare output bits held high ...
  uint8_t held_low = 0;  // ... or low
  bool runs = false;     // the circuit can release the chip to run
  bool prompts = false;  // the circuit wants the confirming questions
  // At the end, leave bit-bang mode and hand the adapter back to the kernel's
  // serial driver (":uart"). Without it the adapter stays in bit-bang mode,
  // every pin held at the level the program left, until it is unplugged.
  bool to_uart = false;
  bool wired() const { return outputs != 0 || !setup.empty(); }
  // "FTDI adapter 0403:6001 serial A1B2C3" (or "index 1").
  std::string adapter() const;
  const FtdiPin& pin(io::Signal s) const { return pins[static_cast<int>(s)]; }
};

// Parses a ZQFTDI text. A setup-string wiring leaves setup_selection set
// (resolve it as ZQSETUP is resolved, then call apply_setup_string). On
// failure returns false with error naming ZQFTDI and what is wrong.
bool parse_ftdi_spec(const std::string& text, FtdiSpec& spec, std::string& error);
// Wires the adapter from a serial setup string (12 characters, S first) for a
// serial programmer on an FTDI RS-232 cable: the connector pins map to the
// FT232R's bits (TD=D0, RD=D1, RTS=D2, CTS=D3, DTR=D4, DSR=D5, DCD=D6, RI=D7)
// and every polarity turns round, because the cable's level shifter inverts.
bool apply_setup_string(const std::string& setup, FtdiSpec& spec, std::string& error);
// The wiring as the simulated adapter reads it: "setup=<string>" or the map.
std::string ftdi_wiring_text(const FtdiSpec& spec);
// "D4 (DTR)" for a one-bit mask.
std::string ftdi_bit_name(uint8_t mask);
// What handing the adapter back to the UART (to_uart) does to the chip: its
// pins idle high there (TXD, RTS#, DTR# driven high, the inputs pulled up),
// so every output signal that is true on high bits turns on. One text per
// such signal ("VDD is switched on (D4 (DTR))"), VDD and MCLR first; none
// without to_uart. skip_mask: bits whose signal the caller reports itself.
std::vector<std::string> ftdi_uart_release_effects(const FtdiSpec& spec, uint8_t skip_mask = 0);

// ---- The lines ------------------------------------------------------------------

struct FtdiTiming {
  // The rate given to ftdi_set_baudrate. libftdi 1.5 multiplies it by 4 in
  // bit-bang mode, and the chip's bit-bang clock runs at 16 times its baud
  // rate (FTDI AN_232R-01), so one step lasts 1 / (64 * baud) at the most;
  // waits count steps at that rate, so a slower chip only waits longer.
  int baud = 15625;      // 1 MHz: steps of 1 us
  // Bytes per round trip. libftdi streams a transfer in 4 KiB USB chunks
  // behind one submitted read, so a long one costs one latency: 64 verified
  // words at the default edges (about 24000 pin states) fit in one.
  int max_transfer = 32768;
  // Waits up to one transfer's worth of pin states (max_transfer steps, 33
  // ms at 1 us) are repeated pin states, timed by the adapter's own clock, so
  // the reads that follow a programming cycle travel in the transfer that
  // carries it; longer waits send the queue, then sleep. Nonzero: that
  // limit instead.
  uint32_t long_wait_ns = 0;
  // Shorter waits are repeated pin states, so a chip that clocks faster than
  // assumed would cut them short. The open measures the step: twice, a
  // short transfer and one calibration_steps longer; the difference of
  // their times, less the spread of the short ones (USB scheduling), is
  // what the extra steps took at the least. A step measured shorter than
  // assumed is the one waits count. 0: no measurement.
  uint32_t calibration_steps = 16384;
  uint64_t step_ns() const { return 1000000000ULL / (64ULL * static_cast<uint64_t>(baud)); }
};

// Counts for tests and benchmarks.
struct FtdiCounters {
  uint64_t transfers = 0;  // exchange calls (USB round trips carrying pin states)
  uint64_t bytes = 0;      // pin states sent
  uint64_t direction_changes = 0;  // set_bitmode calls after opening
  uint64_t sleeps = 0;     // long waits slept
  uint64_t step_ns = 0;    // the step short waits are counted in (assumed, or measured shorter)
};

class FtdiLines : public io::Lines {
 public:
  virtual FtdiCounters counters() const = 0;
};

// Opens the adapter the FtdiSpec names with the given call table: detaches the
// kernel driver, sets latency 1 ms, purges, synchronous bit-bang with the
// spec's direction mask, the bit-bang rate, and puts every signal in its
// false state. nullptr with error naming the adapter and the reason.
std::unique_ptr<FtdiLines> open_ftdi_lines(const FtdiSpec& spec, const FtdiOps& ops,
                                           std::string& error, FtdiTiming timing = {});
// The same with ftdi_ops(): the real adapter.
std::unique_ptr<FtdiLines> open_ftdi_lines(const FtdiSpec& spec, std::string& error);

}  // namespace plat
