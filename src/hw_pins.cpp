// Port and pin control: the only code that touches the programmer's port.
// Every output register has a latch; signal operations change latch bits
// and the latches reach the port only when a caller asks for a write.
#include <string>

#include "hw.h"
#include "platform/backends.h"
#include "platform/port.h"
#include "ui.h"

// ---- Hardware settings ---------------------------------------------------
int16_t port_number = -1;
int16_t prog_cycle_ms = -1;
int16_t power_up_ms = -1;
int16_t io_delay_ticks = -1;
int16_t can_run = 0, can_verify = 0, prompt_enabled = -1, hw_ready = 0;
int16_t dump_format = 0;
int16_t first_setup = 1;

// ---- Registers and signal codes ------------------------------------------
port_reg port_regs[6];
uint16_t sig_out, sig_clk, sig_in, sig_vdd, sig_mclr, sig_pgm, sig_read;

// Index = connector pin: 1..17 parallel, 18..26 serial pins 1..9.
const uint16_t pin_code_table[27] = {
    0x0000,                                          // no pin
    0x0012, 0x0010, 0x0020, 0x0040, 0x0080, 0x0100,  // LPT 1..6
    0x0200, 0x0400, 0x0800, 0x0401, 0x0801, 0x0201,  // LPT 7..12
    0x0101, 0x0022, 0x0081, 0x0042, 0x0082,          // LPT 13..17
    0x0804, 0x0000, 0x0405, 0x0013, 0x0000,          // COM 1..5
    0x0204, 0x0023, 0x0104, 0x0404,                  // COM 6..9
};

// LPTn at index n, COMn at index n + 4.
const uint16_t port_base_table[9] = {
    0x0000, 0x0378, 0x03BC, 0x0278, 0x0378, 0x03F8, 0x02F8, 0x03E8, 0x02E8,
};

namespace {

constexpr int SLOT_DATA = 0, SLOT_STATUS = 1, SLOT_CONTROL = 2;
constexpr int SLOT_MCR = 3, SLOT_MSR = 4, SLOT_LCR = 5;
constexpr int SLOT_COUNT = 6;
constexpr uint16_t CONTROL_INVERTED = 0x0B;  // /STROBE, /AUTOLF, /SELECTIN
constexpr uint16_t STATUS_INVERTED = 0x80;   // BUSY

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

}  // namespace

void hw_reset_state() {
  port_number = -1;
  prog_cycle_ms = -1;
  power_up_ms = -1;
  io_delay_ticks = -1;
  can_run = 0;
  can_verify = 0;
  prompt_enabled = -1;
  hw_ready = 0;
  dump_format = 0;
  first_setup = 1;
  hw_setup = hw_description{};
  for (port_reg& reg : port_regs) reg = port_reg{};
  sig_out = sig_clk = sig_in = sig_vdd = sig_mclr = sig_pgm = sig_read = 0;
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
  if (!plat::open_port(request, error)) {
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
void out_high(int16_t write) { pin_assert(sig_out); port_flush(write); }
void out_low(int16_t write) { pin_deassert(sig_out); port_flush(write); }
void clk_high(int16_t write) { pin_assert(sig_clk); port_flush(write); }
void clk_low(int16_t write) { pin_deassert(sig_clk); port_flush(write); }
void vdd_on(int16_t write) { pin_assert(sig_vdd); port_flush(write); }
void vdd_off(int16_t write) { pin_deassert(sig_vdd); port_flush(write); }
void mclr_high(int16_t write) { pin_assert(sig_mclr); port_flush(write); }
void mclr_low(int16_t write) { pin_deassert(sig_mclr); port_flush(write); }
void pgm_high(int16_t write) { pin_assert(sig_pgm); port_flush(write); }
void pgm_low(int16_t write) { pin_deassert(sig_pgm); port_flush(write); }
void read_on(int16_t write) { pin_assert(sig_read); port_flush(write); }
void read_off(int16_t write) { pin_deassert(sig_read); port_flush(write); }

// ---- Access hooks --------------------------------------------------------------
// Access is granted per port by port_open. A setuid install needs its
// privileges only for direct I/O, and only until it has the port; every
// other run gives them up here, at the start of the first configuration,
// before the environment is acted on and before any file is opened.
int hw_begin() {
  if (plat::direct_io_requested()) return 0;
  std::string error;
  if (!plat::drop_privileges(error)) finish(error.c_str(), 1);
  return 0;
}
// Releases the port; its lines keep the levels last written.
void hw_end() { plat::close_port(); }
