// Port and pin control. The link moves the programmer's signals through the
// active lines (io/lines.h): the PC connector here, whose output registers
// each have a latch that signal operations change and that reaches the port
// only when a caller asks for a write, or the GPIO or USB lines the back-end
// choice installs instead.
#include <memory>
#include <string>
#include <utility>

#include "hw.h"
#include "io/connector.h"
#include "platform/backends.h"
#include "platform/port.h"
#include "ui.h"

// ---- Hardware settings ---------------------------------------------------
int16_t port_number = -1;
int16_t prog_cycle_ms = -1;
int16_t prog_cycle_own = 0;
int16_t power_up_ms = -1;
int16_t io_delay_ticks = -1;
int16_t can_run = 0, can_verify = 0, prompt_enabled = -1, hw_ready = 0;
int16_t dump_format = 0;
int16_t first_setup = 1;
int16_t entry_vpp_first = 0;

// ---- Registers and signal codes ------------------------------------------
port_reg port_regs[6];
uint16_t sig_out, sig_clk, sig_in, sig_vdd, sig_mclr, sig_pgm, sig_read;

// Index = connector pin: 1..17 parallel, 18..26 serial pins 1..9.
const uint16_t pin_code_table[27] = {
#define PIN_CODE(i) io::pin_code(io::connector_pins[i])
    PIN_CODE(0),  PIN_CODE(1),  PIN_CODE(2),  PIN_CODE(3),  PIN_CODE(4),  PIN_CODE(5),  PIN_CODE(6),
    PIN_CODE(7),  PIN_CODE(8),  PIN_CODE(9),  PIN_CODE(10), PIN_CODE(11), PIN_CODE(12), PIN_CODE(13),
    PIN_CODE(14), PIN_CODE(15), PIN_CODE(16), PIN_CODE(17), PIN_CODE(18), PIN_CODE(19), PIN_CODE(20),
    PIN_CODE(21), PIN_CODE(22), PIN_CODE(23), PIN_CODE(24), PIN_CODE(25), PIN_CODE(26),
#undef PIN_CODE
};

// LPTn at index n, COMn at index n + 4.
const uint16_t port_base_table[9] = {
    0x0000, 0x0378, 0x03BC, 0x0278, 0x0378, 0x03F8, 0x02F8, 0x03E8, 0x02E8,
};

namespace {

constexpr int SLOT_DATA = io::SLOT_DATA, SLOT_STATUS = io::SLOT_STATUS, SLOT_CONTROL = io::SLOT_CONTROL;
constexpr int SLOT_MCR = io::SLOT_MCR, SLOT_MSR = io::SLOT_MSR, SLOT_LCR = io::SLOT_LCR;
constexpr int SLOT_COUNT = io::SLOT_COUNT;
const uint16_t CONTROL_INVERTED = io::inverted_bits(io::SLOT_CONTROL);
const uint16_t STATUS_INVERTED = io::inverted_bits(io::SLOT_STATUS);

int slot_of(uint16_t code) { return code & 0x000F; }
uint16_t mask_of(uint16_t code) { return (code >> 4) & 0x00FF; }
bool active_low(uint16_t code) { return (code & PIN_ACTIVE_LOW) != 0; }
bool serial_port() { return hw_setup.kind == 1; }

// The latch a code may drive, or nullptr: no port, no pin, an input
// register or a slot index that names no register.
port_reg* driven_slot(uint16_t code) {
  if (port_number <= 0 || mask_of(code) == 0) return nullptr;
  const int slot = slot_of(code);
  if (slot == SLOT_STATUS || slot == SLOT_MSR || slot >= SLOT_COUNT) return nullptr;
  return &port_regs[slot];
}

void set_level(uint16_t code, bool high) {
  port_reg* reg = driven_slot(code);
  if (reg == nullptr) return;
  if (high)
    reg->latch |= mask_of(code);
  else
    reg->latch &= static_cast<uint16_t>(~mask_of(code));
}

uint8_t low_byte(uint16_t value) { return static_cast<uint8_t>(value & 0xFF); }


// The signal code a signal of the link is built from.
uint16_t code_of(io::Signal s) {
  switch (s) {
    case io::Signal::out: return sig_out;
    case io::Signal::clk: return sig_clk;
    case io::Signal::in: return sig_in;
    case io::Signal::vdd: return sig_vdd;
    case io::Signal::mclr: return sig_mclr;
    case io::Signal::pgm: return sig_pgm;
    case io::Signal::read: return sig_read;
  }
  return 0;
}

// The PC parallel and serial connector: the signal codes, the register
// latches and port_flush, reading IN at once.
class PcConnectorLines final : public io::Lines {
 public:
  // The setup string names the signal (on a pin or not).
  bool has(io::Signal s) const override { return code_of(s) != 0; }
  void set(io::Signal s, bool asserted) override {
    if (asserted)
      pin_assert(code_of(s));
    else
      pin_deassert(code_of(s));
  }
  // A signal without a pin the port drives has nothing to switch: it reads
  // as standing where it was asked to be.
  bool recorded(io::Signal s) const override {
    const uint16_t code = code_of(s);
    const port_reg* reg = driven_slot(code);
    if (reg == nullptr) return true;
    const uint16_t bits = reg->latch & mask_of(code);
    return active_low(code) ? bits == 0 : bits == mask_of(code);
  }
  void commit() override { port_flush(1); }
  io::SampleId request_in() override {
    const io::SampleId id = next_++;
    samples_[id % SAMPLES_KEPT] = pin_read(sig_in) != 0;
    return id;
  }
  bool collect(io::SampleId id) override { return samples_[id % SAMPLES_KEPT]; }
  std::string where(io::Signal s) const override {
    const int16_t position = position_of(s);
    if (position == 0) return {};
    int index = position < 0 ? -position : position;
    if (serial_port()) index += io::SERIAL_PIN_OFFSET;
    return index < io::CONNECTOR_PIN_COUNT ? io::connector_pins[index].name : "";
  }
  std::string device() const override { return {}; }
  std::string fault() const override { return plat::port_fault(); }

 private:
  static int16_t position_of(io::Signal s) {
    switch (s) {
      case io::Signal::out: return hw_setup.out_pos;
      case io::Signal::clk: return hw_setup.clk_pos;
      case io::Signal::in: return hw_setup.in_pos;
      case io::Signal::vdd: return hw_setup.vdd_pos;
      case io::Signal::mclr: return hw_setup.mclr_pos;
      case io::Signal::pgm: return hw_setup.pgm_pos;
      case io::Signal::read: return hw_setup.read_pos;
    }
    return 0;
  }
  // Reads happen at once; the last samples are kept for the collects that
  // follow their requests (a read frame asks for sixteen).
  static constexpr io::SampleId SAMPLES_KEPT = 64;
  bool samples_[SAMPLES_KEPT] = {};
  io::SampleId next_ = 0;
};

PcConnectorLines pc_connector;
// Lines of another kind (GPIO, USB) while the back-end choice installed them.
std::unique_ptr<io::Lines> other_lines;

}  // namespace

io::Lines& hw_lines() { return other_lines ? *other_lines : pc_connector; }

void hw_use_lines(std::unique_ptr<io::Lines> lines) { other_lines = std::move(lines); }

void hw_reset_state() {
  port_number = -1;
  prog_cycle_ms = -1;
  prog_cycle_own = 0;
  power_up_ms = -1;
  io_delay_ticks = -1;
  can_run = 0;
  can_verify = 0;
  prompt_enabled = -1;
  hw_ready = 0;
  dump_format = 0;
  first_setup = 1;
  entry_vpp_first = 0;
  program_mode_entries = 0;
  words_read = 0;
  read_other_than_blank = false;
  hw_setup = hw_description{};
  hw_backend = backend_settings{};
  for (port_reg& reg : port_regs) reg = port_reg{};
  sig_out = sig_clk = sig_in = sig_vdd = sig_mclr = sig_pgm = sig_read = 0;
  other_lines.reset();
}

int port_open() {
  if (port_number <= 0) {
    // No port: privileges kept for direct I/O have no use left.
    std::string error;
    if (plat::drop_privileges(error)) return 0;
    print_error(error.c_str());
    return 1;
  }
  plat::PortRequest request;
  request.kind = serial_port() ? plat::PortKind::serial : plat::PortKind::parallel;
  request.number = port_number;
  request.base = port_regs[SLOT_DATA].address;
  request.setup = hw_setup.setup != nullptr ? hw_setup.setup : "";
  std::string error;
  if (!plat::open_port(request, open_register_backend, error)) {
    print_error(error.c_str());
    return 1;
  }
  if (serial_port()) {
    // Bits no signal uses keep the levels the port already had.
    port_regs[SLOT_MCR].latch = plat::port_read(port_regs[SLOT_MCR].address);
    port_regs[SLOT_LCR].latch = plat::port_read(port_regs[SLOT_LCR].address);
  } else {
    port_regs[SLOT_DATA].latch = 0xFF;
    port_regs[SLOT_CONTROL].latch = 0x0F;
  }
  return 0;
}

void pin_assert(uint16_t code) { set_level(code, !active_low(code)); }
void pin_deassert(uint16_t code) { set_level(code, active_low(code)); }

int pin_read(uint16_t code) {
  if (port_number <= 0 || mask_of(code) == 0) return 1;
  const int input_slot = serial_port() ? SLOT_MSR : SLOT_STATUS;
  if (slot_of(code) != input_slot) return 1;
  uint16_t byte = plat::port_read(port_regs[input_slot].address);
  if (!serial_port()) byte ^= STATUS_INVERTED;
  if (active_low(code)) byte = static_cast<uint16_t>(~byte);
  return byte & mask_of(code);
}

void port_flush(int16_t write) {
  if (port_number <= 0 || write == 0) return;
  if (serial_port()) {
    plat::port_write(port_regs[SLOT_MCR].address, low_byte(port_regs[SLOT_MCR].latch));
    plat::port_write(port_regs[SLOT_LCR].address, low_byte(port_regs[SLOT_LCR].latch));
  } else {
    plat::port_write(port_regs[SLOT_DATA].address, low_byte(port_regs[SLOT_DATA].latch));
    plat::port_write(port_regs[SLOT_CONTROL].address,
                     low_byte(port_regs[SLOT_CONTROL].latch ^ CONTROL_INVERTED));
  }
}

// ---- Signal operations -------------------------------------------------------
namespace {
void change(io::Signal s, bool asserted, int16_t write) {
  io::Lines& lines = hw_lines();
  lines.set(s, asserted);
  if (write != 0) lines.commit();
}
}  // namespace

void out_high(int16_t write) { change(io::Signal::out, true, write); }
void out_low(int16_t write) { change(io::Signal::out, false, write); }
void clk_high(int16_t write) { change(io::Signal::clk, true, write); }
void clk_low(int16_t write) { change(io::Signal::clk, false, write); }
void vdd_on(int16_t write) { change(io::Signal::vdd, true, write); }
void vdd_off(int16_t write) { change(io::Signal::vdd, false, write); }
void mclr_high(int16_t write) { change(io::Signal::mclr, true, write); }
void mclr_low(int16_t write) { change(io::Signal::mclr, false, write); }
void pgm_high(int16_t write) { change(io::Signal::pgm, true, write); }
void pgm_low(int16_t write) { change(io::Signal::pgm, false, write); }
void read_on(int16_t write) { change(io::Signal::read, true, write); }
void read_off(int16_t write) { change(io::Signal::read, false, write); }

// ---- Access hooks --------------------------------------------------------------
// Access is granted per port by port_open. A setuid install needs its
// privileges only for direct I/O, and only until it has the port; every
// other run gives them up here, at the start of the first configuration,
// before the environment is acted on and before any file is opened.
int hw_begin() {
  if (direct_io_requested()) return 0;
  std::string error;
  if (!plat::drop_privileges(error)) finish(error.c_str(), 1);
  return 0;
}
// Releases the port or the lines; they keep the levels last written.
void hw_end() {
  other_lines.reset();
  plat::close_port();
}
