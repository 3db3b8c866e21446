// The simulated programmer circuit: the PC port's registers and connector
// pins, the circuit's lines as a setup string wires them, and the chip in
// its socket.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/port.h"
#include "sim/chip.h"
#include "sim/trace.h"

namespace sim {

// One signal's connector pins; active_low: the signal is true when its pins are low.
struct Signal {
  std::vector<int> pins;
  bool active_low = false;
  bool present() const { return !pins.empty(); }
};

struct Wiring {
  plat::PortKind kind = plat::PortKind::parallel;
  Signal out, clk, in, vdd, mclr, pgm, read;
};

// Decodes a setup string (kind letter, two option letters, one character per
// connector pin). A lower-case letter adds its pin to the signal; an
// upper-case one makes the signal active-low and starts its pins afresh.
bool decode_setup(const std::string& setup, Wiring& wiring, std::string& error);

bool is_input_pin(plat::PortKind kind, int pin);

// What a serial port's kernel driver does to a held break (LCR bit 6, TD)
// when the port closes, read from the drivers' close and shutdown code.
enum class TtyClose {
  clears_break,  // 8250 (serial8250_do_shutdown), pl2303 (pl2303_close)
  keeps_break,   // ftdi_sio, ch341, cdc_acm: nothing sent at close
  uart_off,      // cp210x: the adapter's UART disabled, the break with it
  no_break,      // no break control: TD never leaves its idle level
};
// The model for a driver name ("" and "8250" the UART); false with error
// for a name the simulator does not know.
bool tty_close_of(const std::string& driver, TtyClose& model, std::string& error);

class Circuit {
 public:
  // Registers as a port has them before it is opened: parallel data 0xFF (the
  // data register keeps what the last user left: here every data pin high)
  // and control 0x0C, serial MCR 0x00 and LCR 0x13 (the 8250 driver's raw
  // 8N1, with the even-parity bit set although parity is off), as measured
  // on Linux 6.1.
  Circuit(plat::PortKind kind, uint16_t base, Wiring wiring, Chip& chip);

  void set_trace(Trace* trace) { trace_ = trace; }
  // Shows the chip the lines as they stand when the simulation starts.
  void start(uint64_t time_ns);
  // What the kernel's drivers do to the lines by themselves (call
  // kernel_open before start: the chip first sees the lines as the open
  // left them, before the program's first write). Opening the tty raises
  // DTR and RTS, and on the UART OUT2 (no pin). Closing it drops OUT2 and
  // clears a held break, so TD goes low whatever HUPCL says; DTR and RTS
  // keep their levels (the program turns HUPCL off). Claiming a parallel
  // port writes control 0x0C (/SELECTIN, pin 17, low; the other control
  // pins high) and leaves the data register alone; its release changes
  // nothing.
  void kernel_open(uint64_t time_ns);
  void kernel_close(uint64_t time_ns);
  // The serial driver the port stands for (the 8250 unless set).
  void set_tty(const std::string& driver, TtyClose model);
  // Its name as sysfs would show it for a USB adapter; "" for the UART.
  std::string tty_driver() const { return tty_driver_ == "8250" ? std::string() : tty_driver_; }
  // Register accesses by address (base + offset), raw register bytes.
  void write(uint16_t address, uint8_t value, uint64_t time_ns);
  uint8_t read(uint16_t address, uint64_t time_ns);

  // A connector pin's level (true = high) as the port drives it, or as the
  // circuit drives an input pin (IN; unconnected inputs are pulled high).
  bool pin_level(int pin, uint64_t time_ns) const;
  // The chip's pins as the circuit's lines set them now.
  Pins chip_pins() const;
  // The IN signal's value (true = RB7 seen high) at time_ns.
  bool in_value(uint64_t time_ns) const;
  LineLevels levels(uint64_t time_ns) const;
  // "VDD=on MCLR=high PGM=low CLK=low DATA=high"
  std::string lines_text(uint64_t time_ns) const;
  // "final: VDD=... chip=..."
  std::string final_line(uint64_t time_ns) const;
  uint64_t violations() const { return violations_; }
  Chip& chip() { return chip_; }
  const Wiring& wiring() const { return wiring_; }

 private:
  bool output_pin_level(int pin) const;
  // The signal's level from its pins: true when every pin shows the signal true.
  bool signal_true(const Signal& signal) const;
  bool signal_mixed(const Signal& signal) const;
  void check_agreement(uint64_t time_ns);
  void report(uint64_t time_ns, const std::string& text);
  void trace_levels(uint64_t time_ns);
  // Shows the chip the lines after a change the program did not write.
  void lines_changed(uint64_t time_ns);
  enum class Register { data, status, control, lcr, mcr, msr, unused };
  Register register_at(uint16_t address) const;
  static std::string register_name(Register reg);

  plat::PortKind kind_;
  uint16_t base_;
  Wiring wiring_;
  Chip& chip_;
  Trace* trace_ = nullptr;
  uint8_t data_ = 0xFF, control_ = 0x0C, mcr_ = 0x00, lcr_ = 0x13;
  std::string tty_driver_;
  TtyClose tty_close_ = TtyClose::clears_break;
  std::vector<std::string> disagreeing_;  // signals whose pins disagree now
  uint64_t violations_ = 0;
  uint64_t now_ = 0;
};

}  // namespace sim
